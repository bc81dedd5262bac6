#pragma once

#include <string>
#include <vector>

#include "clr_metadata.h"

// What a .NET program can do, read from its metadata (clr_metadata.h) in the terms the import
// checks use: framework members that do what the cleaner's and the travesk2 names' Windows
// functions do, and platform calls, which are imports by another road.

// The capability groups of the import checks.
enum class ManagedCapability {
    ProcessEnumeration,  // CreateToolhelp32Snapshot, Process32First/Next, EnumProcesses
    ProcessTermination,  // TerminateProcess
    FileCleanup,         // DeleteFile*, RemoveDirectory*
    RegistryCleanup,     // RegDeleteKey*, RegDeleteValue*
    ServiceControl,      // OpenSCManager*, OpenService*, ControlService, DeleteService
    // travesk2's group: injection (remote memory and threads), running programs, downloading
    // and registry writes. The framework has no member that writes another process's memory
    // or starts a thread in it (a managed program does that through platform calls, which
    // count as imports); it has members that run programs, download files and write registry
    // values.
    Injection,
};

// One documented framework member and what it does.
struct ManagedMember {
    const char* typeNamespace;
    const char* typeName;
    const char* member;
    ManagedCapability capability;
    // The Windows function it stands for, as the import checks name it.
    const char* standsFor;
};

// The table of framework members, from the framework's reference documentation. Compilers
// reference a virtual method where it is first declared: FileInfo.Delete() and
// DirectoryInfo.Delete() are calls of FileSystemInfo::Delete.
const std::vector<ManagedMember>& managedMemberTable();

// A capability the metadata shows.
struct ManagedHit {
    ManagedCapability capability;
    std::string display;    // "System.Diagnostics.Process::Kill", for reason lines
    std::string standsFor;  // "TerminateProcess"
};

// True when the program finds a type by name (System.Type::GetType or
// System.Reflection.Assembly::GetType), one of its methods (System.Type::GetMethod or
// GetMethods) and calls it (System.Reflection.MethodBase::Invoke or MethodInfo::Invoke):
// reflection, which reaches any framework member by names that stand only in its user strings.
bool reflectionCalls(const ManagedImports& imports);

// The table's members that `imports` references, each once, in table order (with reflection,
// also those whose type's full name and member name both stand among its user strings, the
// type's name as Type.GetType takes it, up to a comma; displayed with " (by reflection)"); then,
// when a
// user string names Win32_Process and the program references a member of a type in
// System.Management (the WMI classes), the WMI process query as ProcessEnumeration with the
// display "WMI Win32_Process query". Namespace, type and member names compare exactly.
std::vector<ManagedHit> managedCapabilities(const ManagedImports& imports);

// A platform call as an import: the DLL and the function name.
struct PlatformImport {
    std::string dll;
    std::string name;
};

// Each platform call as the imports it may bind: (module, name) and, when the runtime may also
// try the "A" or "W" spelling, (module, that spelling). A module name without an extension
// gets ".dll", as LoadLibrary appends it; letter case is kept (DLL names compare without it,
// function names with it).
std::vector<PlatformImport> platformImports(const ManagedImports& imports);
