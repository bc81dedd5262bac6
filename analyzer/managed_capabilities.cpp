#include "managed_capabilities.h"

#include <set>

namespace {

using C = ManagedCapability;

constexpr char kDiagnostics[] = "System.Diagnostics";
constexpr char kIo[] = "System.IO";
constexpr char kWin32[] = "Microsoft.Win32";
constexpr char kServices[] = "System.ServiceProcess";
constexpr char kVb[] = "Microsoft.VisualBasic";
constexpr char kVbFileIo[] = "Microsoft.VisualBasic.FileIO";

}  // namespace

const std::vector<ManagedMember>& managedMemberTable() {
    static const std::vector<ManagedMember> kTable = {
        // System.Diagnostics.Process: the list of running processes, whole or by name.
        {kDiagnostics, "Process", "GetProcesses", C::ProcessEnumeration, "EnumProcesses"},
        {kDiagnostics, "Process", "GetProcessesByName", C::ProcessEnumeration, "EnumProcesses"},
        // "Immediately stops the associated process."
        {kDiagnostics, "Process", "Kill", C::ProcessTermination, "TerminateProcess"},
        // Files and folders; FileInfo and DirectoryInfo delete through FileSystemInfo::Delete.
        {kIo, "File", "Delete", C::FileCleanup, "DeleteFileW"},
        {kIo, "Directory", "Delete", C::FileCleanup, "RemoveDirectoryW"},
        {kIo, "FileInfo", "Delete", C::FileCleanup, "DeleteFileW"},
        {kIo, "DirectoryInfo", "Delete", C::FileCleanup, "RemoveDirectoryW"},
        {kIo, "FileSystemInfo", "Delete", C::FileCleanup, "DeleteFileW"},
        // Visual Basic's file functions: My.Computer.FileSystem and the Kill and RmDir
        // statements.
        {kVbFileIo, "FileSystem", "DeleteFile", C::FileCleanup, "DeleteFileW"},
        {kVbFileIo, "FileSystem", "DeleteDirectory", C::FileCleanup, "RemoveDirectoryW"},
        {kVb, "FileSystem", "Kill", C::FileCleanup, "DeleteFileW"},
        {kVb, "FileSystem", "RmDir", C::FileCleanup, "RemoveDirectoryW"},
        // Microsoft.Win32.RegistryKey: keys, key trees and values.
        {kWin32, "RegistryKey", "DeleteSubKey", C::RegistryCleanup, "RegDeleteKeyW"},
        {kWin32, "RegistryKey", "DeleteSubKeyTree", C::RegistryCleanup, "RegDeleteKeyW"},
        {kWin32, "RegistryKey", "DeleteValue", C::RegistryCleanup, "RegDeleteValueW"},
        // Visual Basic's DeleteSetting removes a key or value of the program's settings.
        {kVb, "Interaction", "DeleteSetting", C::RegistryCleanup, "RegDeleteKeyW"},
        // System.ServiceProcess.ServiceController: commands sent to a service, and the lists of
        // services and drivers from the service control manager. Constructing one names a
        // service, as a program that only reads its status does too: the table counts what
        // acts on it.
        {kServices, "ServiceController", "Stop", C::ServiceControl, "ControlService"},
        {kServices, "ServiceController", "Pause", C::ServiceControl, "ControlService"},
        {kServices, "ServiceController", "Continue", C::ServiceControl, "ControlService"},
        {kServices, "ServiceController", "ExecuteCommand", C::ServiceControl, "ControlService"},
        {kServices, "ServiceController", "GetServices", C::ServiceControl, "OpenSCManagerW"},
        {kServices, "ServiceController", "GetDevices", C::ServiceControl, "OpenSCManagerW"},
        // ServiceInstaller.Uninstall removes the service from the service control manager.
        {kServices, "ServiceInstaller", "Uninstall", C::ServiceControl, "DeleteService"},
        // travesk2's running, downloading and registry-writing names.
        {kDiagnostics, "Process", "Start", C::Injection, "WinExec"},
        {kVb, "Interaction", "Shell", C::Injection, "WinExec"},
        {"System.Net", "WebClient", "DownloadFile", C::Injection, "URLDownloadToFile"},
        {"System.Net", "WebClient", "DownloadFileAsync", C::Injection, "URLDownloadToFile"},
        {"System.Net", "WebClient", "DownloadFileTaskAsync", C::Injection, "URLDownloadToFile"},
        {"Microsoft.VisualBasic.Devices", "Network", "DownloadFile", C::Injection,
         "URLDownloadToFile"},
        {kWin32, "RegistryKey", "SetValue", C::Injection, "RegSetValueEx"},
        {kWin32, "Registry", "SetValue", C::Injection, "RegSetValueEx"},
    };
    return kTable;
}

bool reflectionCalls(const ManagedImports& imports) {
    bool findsType = false;
    bool findsMethod = false;
    bool invokes = false;
    for (const MemberReference& member : imports.members) {
        const std::string& ns = member.typeNamespace;
        const std::string& type = member.typeName;
        findsType = findsType || (member.member == "GetType" &&
                                  ((ns == "System" && type == "Type") ||
                                   (ns == "System.Reflection" && type == "Assembly")));
        findsMethod =
            findsMethod || (ns == "System" && type == "Type" &&
                            (member.member == "GetMethod" || member.member == "GetMethods"));
        invokes = invokes || (ns == "System.Reflection" && member.member == "Invoke" &&
                              (type == "MethodBase" || type == "MethodInfo"));
    }
    return findsType && findsMethod && invokes;
}

std::vector<ManagedHit> managedCapabilities(const ManagedImports& imports) {
    const std::vector<ManagedMember>& table = managedMemberTable();
    std::vector<bool> hit(table.size(), false);
    std::vector<bool> reflected(table.size(), false);
    bool wmiTypes = false;
    if (reflectionCalls(imports)) {
        // The type's full name as Type.GetType takes it: an assembly-qualified name ends at
        // its first comma.
        std::set<std::string> strings;
        for (const std::string& text : imports.userStrings) {
            strings.insert(text.substr(0, text.find(',')));
        }
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::string type = std::string(table[i].typeNamespace) + "." + table[i].typeName;
            reflected[i] = strings.count(type) != 0 && strings.count(table[i].member) != 0;
        }
    }
    for (const MemberReference& member : imports.members) {
        wmiTypes = wmiTypes || member.typeNamespace == "System.Management";
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (!hit[i] && member.member == table[i].member &&
                member.typeName == table[i].typeName &&
                member.typeNamespace == table[i].typeNamespace) {
                hit[i] = true;
            }
        }
    }
    std::vector<ManagedHit> hits;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (hit[i] || reflected[i]) {
            hits.push_back({table[i].capability,
                            std::string(table[i].typeNamespace) + "." + table[i].typeName +
                                "::" + table[i].member + (hit[i] ? "" : " (by reflection)"),
                            table[i].standsFor});
        }
    }
    if (imports.wmiProcessClass && wmiTypes) {
        hits.push_back({C::ProcessEnumeration, "WMI Win32_Process query", "EnumProcesses"});
    }
    return hits;
}

std::vector<PlatformImport> platformImports(const ManagedImports& imports) {
    std::vector<PlatformImport> out;
    for (const PlatformCall& call : imports.platformCalls) {
        std::string dll = call.module;
        // LoadLibrary appends ".dll" to a name without an extension.
        if (dll.find('.') == std::string::npos) {
            dll += ".dll";
        }
        out.push_back({dll, call.name});
        if (!call.suffixed.empty()) {
            out.push_back({dll, call.suffixed});
        }
    }
    return out;
}
