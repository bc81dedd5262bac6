#include "managed_capabilities.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool_reference.h"

namespace {

MemberReference ref(const char* typeNamespace, const char* typeName, const char* member) {
    return {typeNamespace, typeName, member};
}

std::vector<std::string> shown(const std::vector<ManagedHit>& hits) {
    std::vector<std::string> out;
    for (const ManagedHit& hit : hits) {
        out.push_back(std::string(managedCapabilityName(hit.capability)) + " " + hit.display + " " +
                      hit.standsFor);
    }
    return out;
}

}  // namespace

// Names compare exactly: namespace, type and member all decide, and letter case counts.
TEST(ManagedCapabilities, MembersMatchWhole) {
    struct Case {
        const char* name;
        MemberReference member;
        std::vector<std::string> hits;
    };
    const Case cases[] = {
        {"Process.Kill",
         ref("System.Diagnostics", "Process", "Kill"),
         {"PROCESS_TERMINATION System.Diagnostics.Process::Kill TerminateProcess"}},
        {"FileInfo.Delete as compilers reference it",
         ref("System.IO", "FileSystemInfo", "Delete"),
         {"FILE_CLEANUP System.IO.FileSystemInfo::Delete DeleteFileW"}},
        {"DeleteSubKeyTree",
         ref("Microsoft.Win32", "RegistryKey", "DeleteSubKeyTree"),
         {"REGISTRY_CLEANUP Microsoft.Win32.RegistryKey::DeleteSubKeyTree RegDeleteKeyW"}},
        {"ServiceController.Stop",
         ref("System.ServiceProcess", "ServiceController", "Stop"),
         {"SERVICE_CONTROL System.ServiceProcess.ServiceController::Stop ControlService"}},
        {"Process.Start",
         ref("System.Diagnostics", "Process", "Start"),
         {"INJECTION System.Diagnostics.Process::Start WinExec"}},
        {"other namespace", ref("MyTools.Diagnostics", "Process", "Kill"), {}},
        {"namespace prefix", ref("System", "Diagnostics.Process", "Kill"), {}},
        {"letter case", ref("System.Diagnostics", "Process", "kill"), {}},
        {"longer member", ref("System.Diagnostics", "Process", "KillTree"), {}},
        {"nested or foreign parent", ref("", "Process", "Kill"), {}},
        {"constructor of ServiceController",
         ref("System.ServiceProcess", "ServiceController", ".ctor"),
         {}},
        {"reading the list is no cleanup", ref("System.IO", "Directory", "GetFiles"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagedImports imports;
        imports.status = ClrRead::Read;
        imports.members = {c.member};
        EXPECT_EQ(shown(managedCapabilities(imports)), c.hits);
    }
}

// Each table row counts once however often it is referenced; hits come in table order.
TEST(ManagedCapabilities, EachMemberOnce) {
    ManagedImports imports;
    imports.members = {
        ref("System.IO", "File", "Delete"), ref("System.Diagnostics", "Process", "Kill"),
        ref("System.IO", "File", "Delete"), ref("System.Diagnostics", "Process", "GetProcesses")};
    EXPECT_EQ(shown(managedCapabilities(imports)),
              (std::vector<std::string>{
                  "PROCESS_ENUMERATION System.Diagnostics.Process::GetProcesses EnumProcesses",
                  "PROCESS_TERMINATION System.Diagnostics.Process::Kill TerminateProcess",
                  "FILE_CLEANUP System.IO.File::Delete DeleteFileW",
              }));
}

// The WMI query counts when the class name stands in a user string and the program uses WMI.
TEST(ManagedCapabilities, WmiProcessQuery) {
    struct Case {
        const char* name;
        bool classInStrings;
        const char* typeNamespace;
        bool hit;
    };
    const Case cases[] = {
        {"query and WMI types", true, "System.Management", true},
        {"the class name alone", true, "System", false},
        {"WMI types alone", false, "System.Management", false},
        {"a namespace below System.Management", true, "System.Management.Instrumentation", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagedImports imports;
        imports.wmiProcessClass = c.classInStrings;
        imports.members = {ref(c.typeNamespace, "ManagementObjectSearcher", ".ctor")};
        const std::vector<std::string> expected =
            c.hit ? std::vector<std::string>{"PROCESS_ENUMERATION WMI Win32_Process query "
                                             "EnumProcesses"}
                  : std::vector<std::string>{};
        EXPECT_EQ(shown(managedCapabilities(imports)), expected);
    }
}

TEST(ManagedCapabilities, PlatformCallsAsImports) {
    ManagedImports imports;
    imports.platformCalls = {{"kernel32.dll", "TerminateProcess", ""},
                             {"advapi32", "OpenSCManager", "OpenSCManagerW"},
                             {"KERNEL32.DLL", "CreateRemoteThread", "CreateRemoteThreadA"},
                             {"ntdll.", "NtSuspendProcess", ""}};
    std::vector<std::string> out;
    for (const PlatformImport& import : platformImports(imports)) {
        out.push_back(import.dll + "!" + import.name);
    }
    EXPECT_EQ(out, (std::vector<std::string>{
                       "kernel32.dll!TerminateProcess", "advapi32.dll!OpenSCManager",
                       "advapi32.dll!OpenSCManagerW", "KERNEL32.DLL!CreateRemoteThread",
                       "KERNEL32.DLL!CreateRemoteThreadA", "ntdll.!NtSuspendProcess"}));
}

#ifdef KELV_MANAGED_SAMPLES
namespace {

std::vector<std::string> groupsOf(const std::string& sample) {
    const std::string path = std::string(KELV_MANAGED_SAMPLES) + "/" + sample + ".exe";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path << " missing: scripts/setup.sh installs mono-mcs";
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> groups;
    for (const ManagedHit& hit : managedCapabilities(readManagedImports(image))) {
        groups.push_back(std::string(managedCapabilityName(hit.capability)) + " " + hit.display);
    }
    return groups;
}

}  // namespace

// The C# samples: each shows the groups its source calls, and the plain program none.
TEST(ManagedCapabilities, CompiledSamples) {
    struct Case {
        const char* name;
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {"cleaner",
         {"PROCESS_ENUMERATION System.Diagnostics.Process::GetProcesses",
          "PROCESS_TERMINATION System.Diagnostics.Process::Kill",
          "FILE_CLEANUP System.IO.File::Delete",
          "REGISTRY_CLEANUP Microsoft.Win32.RegistryKey::DeleteSubKeyTree"}},
        {"plain", {}},
        {"enumerate",
         {"PROCESS_ENUMERATION System.Diagnostics.Process::GetProcesses",
          "PROCESS_ENUMERATION System.Diagnostics.Process::GetProcessesByName",
          "PROCESS_ENUMERATION WMI Win32_Process query"}},
        {"terminate", {"PROCESS_TERMINATION System.Diagnostics.Process::Kill"}},
        {"file_cleanup",
         {"FILE_CLEANUP System.IO.File::Delete", "FILE_CLEANUP System.IO.Directory::Delete",
          "FILE_CLEANUP System.IO.FileSystemInfo::Delete"}},
        {"registry_cleanup",
         {"REGISTRY_CLEANUP Microsoft.Win32.RegistryKey::DeleteSubKey",
          "REGISTRY_CLEANUP Microsoft.Win32.RegistryKey::DeleteSubKeyTree",
          "REGISTRY_CLEANUP Microsoft.Win32.RegistryKey::DeleteValue"}},
        {"service_control",
         {"SERVICE_CONTROL System.ServiceProcess.ServiceController::Stop",
          "SERVICE_CONTROL System.ServiceProcess.ServiceController::GetServices"}},
        {"injector", {}},
        {"downloader",
         {"INJECTION System.Diagnostics.Process::Start",
          "INJECTION System.Net.WebClient::DownloadFile",
          "INJECTION Microsoft.Win32.Registry::SetValue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(groupsOf(c.name), c.groups);
    }
}
#endif

// Reflection: a framework member named only by user strings counts when the program finds a
// type by name, one of its methods and invokes it, and both the type's full name and the
// member's name stand among its user strings.
TEST(ManagedCapabilities, MembersReachedByReflection) {
    const std::vector<MemberReference> reflection = {
        ref("System", "Type", "GetType"),
        ref("System", "Type", "GetMethod"),
        ref("System.Reflection", "MethodBase", "Invoke"),
    };
    const std::string kill =
        "PROCESS_TERMINATION System.Diagnostics.Process::Kill (by reflection) TerminateProcess";
    struct Case {
        const char* name;
        std::vector<MemberReference> members;
        std::vector<std::string> strings;
        std::vector<std::string> hits;
    };
    const Case cases[] = {
        {"type and member by name", reflection, {"System.Diagnostics.Process", "Kill"}, {kill}},
        {"assembly-qualified type name",
         reflection,
         {"System.Diagnostics.Process, System, Version=4.0.0.0, Culture=neutral", "Kill"},
         {kill}},
        {"Assembly.GetType and MethodInfo.Invoke",
         {ref("System.Reflection", "Assembly", "GetType"), ref("System", "Type", "GetMethod"),
          ref("System.Reflection", "MethodInfo", "Invoke")},
         {"System.Diagnostics.Process", "Kill"},
         {kill}},
        {"no Invoke", {reflection[0], reflection[1]}, {"System.Diagnostics.Process", "Kill"}, {}},
        {"no GetMethod",
         {reflection[0], reflection[2]},
         {"System.Diagnostics.Process", "Kill"},
         {}},
        {"member name without its type", reflection, {"System.IO.Path", "Kill"}, {}},
        {"both inside one longer text", reflection, {"System.Diagnostics.Process Kill"}, {}},
        {"short type name", reflection, {"Process", "Kill"}, {}},
        {"letter case", reflection, {"System.Diagnostics.Process", "kill"}, {}},
        {"referenced directly as well: shown once, as referenced",
         {reflection[0], reflection[1], reflection[2],
          ref("System.Diagnostics", "Process", "Kill")},
         {"System.Diagnostics.Process", "Kill"},
         {"PROCESS_TERMINATION System.Diagnostics.Process::Kill TerminateProcess"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagedImports imports;
        imports.status = ClrRead::Read;
        imports.members = c.members;
        imports.userStrings = c.strings;
        EXPECT_EQ(shown(managedCapabilities(imports)), c.hits);
    }
}
