/*
 * Holds the step tables for two ways of running code in another process and decides which of them
 * a set of function names completes. The matcher walks the tables directly, while the flat name
 * sets are derived from them, so a name added to a step also reaches the import, string and
 * hidden-name searches. The derived sets are built on first use and then shared by reference for
 * the life of the program.
 */
#include "injection_families.h"

#include <algorithm>

#include "cleaner_verdict.h"

namespace {

// Each inner list is one step, and its names are alternatives. The thread-starting step is the
// same in both families, so one thread name can serve both.
const std::vector<InjectionFamily> kFamilies = {
    {InjectionRoute::AllocateWriteStart,
     "memory allocated and written in another process and a thread started there",
     {{"VirtualAllocEx", "VirtualAllocExNuma", "VirtualAlloc2", "VirtualAlloc2FromApp",
       "NtAllocateVirtualMemory", "ZwAllocateVirtualMemory", "NtAllocateVirtualMemoryEx",
       "ZwAllocateVirtualMemoryEx"},
      {"WriteProcessMemory", "NtWriteVirtualMemory", "ZwWriteVirtualMemory"},
      {"CreateRemoteThread", "CreateRemoteThreadEx", "NtCreateThreadEx", "ZwCreateThreadEx",
       "NtCreateThread", "ZwCreateThread", "RtlCreateUserThread", "QueueUserAPC", "QueueUserAPC2",
       "NtQueueApcThread", "ZwQueueApcThread", "NtQueueApcThreadEx", "ZwQueueApcThreadEx",
       "SetThreadContext", "NtSetContextThread", "ZwSetContextThread"}},
     true},
    // The documented file-mapping calls map into the caller only; the native layer and
    // MapViewOfFile2 (and its relatives) take the target process. Runtimes share memory with
    // their child processes so (script engines, sandboxes): the route holds only with a thread
    // started in another process too.
    {InjectionRoute::SectionMapping,
     "a section mapped into another process and a thread started there",
     {{"NtCreateSection", "ZwCreateSection", "NtCreateSectionEx", "ZwCreateSectionEx",
       "CreateFileMappingA", "CreateFileMappingW", "CreateFileMappingNumaA",
       "CreateFileMappingNumaW", "CreateFileMapping2", "CreateFileMappingFromApp"},
      {"NtMapViewOfSection", "ZwMapViewOfSection", "NtMapViewOfSectionEx", "ZwMapViewOfSectionEx",
       "MapViewOfFile2", "MapViewOfFileNuma2", "MapViewOfFile3", "MapViewOfFile3FromApp"},
      {"CreateRemoteThread", "CreateRemoteThreadEx", "NtCreateThreadEx", "ZwCreateThreadEx",
       "NtCreateThread", "ZwCreateThread", "RtlCreateUserThread", "QueueUserAPC", "QueueUserAPC2",
       "NtQueueApcThread", "ZwQueueApcThread", "NtQueueApcThreadEx", "ZwQueueApcThreadEx",
       "SetThreadContext", "NtSetContextThread", "ZwSetContextThread"}},
     false},
};

}  // namespace

const std::vector<InjectionFamily>& injectionFamilies() {
    return kFamilies;
}

const std::set<std::string>& injectionNames() {
    // The set drops the thread names that the two families repeat.
    static const std::set<std::string> names = [] {
        std::set<std::string> all;
        for (const InjectionFamily& family : kFamilies) {
            for (const std::vector<std::string>& step : family.steps) {
                all.insert(step.begin(), step.end());
            }
        }
        return all;
    }();
    return names;
}

std::vector<const InjectionFamily*> familiesPresent(const std::set<std::string>& names,
                                                    const std::set<std::string>& standing) {
    std::vector<const InjectionFamily*> out;
    for (const InjectionFamily& family : kFamilies) {
        // For example, with CreateRemoteThread and WriteProcessMemory in `names` and
        // VirtualAllocEx only in `standing`, the first family holds. NtCreateSection only in
        // `standing` would not count for the second, whose flag is false.
        const auto present = [&](const std::string& n) {
            return names.count(n) != 0 || (family.standingNamesCount && standing.count(n) != 0);
        };
        // A step with an empty list could never be met, while a family without steps would hold
        // for any input.
        const bool every = std::all_of(family.steps.begin(), family.steps.end(),
                                       [&](const std::vector<std::string>& s) {
                                           return std::any_of(s.begin(), s.end(), present);
                                       });
        if (every) {
            // The pointer stays valid because the table is const and never resized.
            out.push_back(&family);
        }
    }
    return out;
}

const std::set<std::string>& finderNames() {
    static const std::set<std::string> names = {
        "GetProcAddress",   "LdrGetProcedureAddress", "LdrGetProcedureAddressEx", "LoadLibraryA",
        "LoadLibraryW",     "LoadLibraryExA",         "LoadLibraryExW",           "LdrLoadDll",
        "GetModuleHandleA", "GetModuleHandleW"};
    return names;
}

// Callers rely on this list's shape: the stack check binary-searches it, the XOR table reads five
// bytes of each name and keeps its index in 16 bits. A new name must therefore be at least six
// letters or digits long, and the list must not exceed 65,536 entries.
const std::vector<std::string>& recoverableNames() {
    static const std::vector<std::string> names = [] {
        std::set<std::string> all(capabilityNames().begin(), capabilityNames().end());
        all.insert(injectionNames().begin(), injectionNames().end());
        all.insert(finderNames().begin(), finderNames().end());
        // Some of these are already in the family tables; the set absorbs the repeats.
        for (const char* name :
             {"CreateRemoteThread", "CreateRemoteThreadEx", "WriteProcessMemory", "VirtualAllocEx",
              "VirtualAllocExNuma", "VirtualProtectEx", "WinExec", "URLDownloadToFileA",
              "URLDownloadToFileW", "RegSetValueExA", "RegSetValueExW", "SetWindowsHookExA",
              "SetWindowsHookExW"}) {
            all.insert(name);
        }
        // Iterating the set gives byte order, which the binary search needs.
        return std::vector<std::string>(all.begin(), all.end());
    }();
    return names;
}
