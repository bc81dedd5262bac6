#include "cleaner_verdict.h"

#include <exception>

#include "evidence_source.h"
#include "file_stream.h"
#include "import_walk.h"
#include "pe_image.h"
#include "pe_layout.h"

namespace {

// Each capability under every name a program can import it by: the documented function, its
// A and W forms, the names the current SDK links it under (the process-status functions live in
// kernel32 as K32*), the shell's, terminal services' and transacted forms, and the native layer
// (Nt*/Zw*) that all of them call.
const std::set<std::string> kProcessEnumeration = {
    "CreateToolhelp32Snapshot", "Process32First",
    "Process32FirstW",          "Process32Next",
    "Process32NextW",           "EnumProcesses",
    "K32EnumProcesses",         "WTSEnumerateProcessesA",
    "WTSEnumerateProcessesW",   "WTSEnumerateProcessesExA",
    "WTSEnumerateProcessesExW", "NtQuerySystemInformation",
    "ZwQuerySystemInformation"};
const std::set<std::string> kProcessTermination = {"TerminateProcess", "NtTerminateProcess",
                                                   "ZwTerminateProcess", "WTSTerminateProcess"};
const std::set<std::string> kFileCleanup = {"DeleteFileA",
                                            "DeleteFileW",
                                            "RemoveDirectoryA",
                                            "RemoveDirectoryW",
                                            "DeleteFileTransactedA",
                                            "DeleteFileTransactedW",
                                            "RemoveDirectoryTransactedA",
                                            "RemoveDirectoryTransactedW",
                                            "DeleteFileFromAppW",
                                            "RemoveDirectoryFromAppW",
                                            "SHFileOperationA",
                                            "SHFileOperationW",
                                            "NtDeleteFile",
                                            "ZwDeleteFile"};
const std::set<std::string> kRegistryCleanup = {"RegDeleteKeyA",
                                                "RegDeleteKeyW",
                                                "RegDeleteValueA",
                                                "RegDeleteValueW",
                                                "RegDeleteKeyExA",
                                                "RegDeleteKeyExW",
                                                "RegDeleteTreeA",
                                                "RegDeleteTreeW",
                                                "RegDeleteKeyValueA",
                                                "RegDeleteKeyValueW",
                                                "RegDeleteKeyTransactedA",
                                                "RegDeleteKeyTransactedW",
                                                "SHDeleteKeyA",
                                                "SHDeleteKeyW",
                                                "SHDeleteValueA",
                                                "SHDeleteValueW",
                                                "SHDeleteEmptyKeyA",
                                                "SHDeleteEmptyKeyW",
                                                "SHRegDeleteUSValueA",
                                                "SHRegDeleteUSValueW",
                                                "SHRegDeleteEmptyUSKeyA",
                                                "SHRegDeleteEmptyUSKeyW",
                                                "NtDeleteKey",
                                                "ZwDeleteKey",
                                                "NtDeleteValueKey",
                                                "ZwDeleteValueKey"};
const std::set<std::string> kServiceControl = {
    "OpenSCManagerA", "OpenSCManagerW",    "OpenServiceA",      "OpenServiceW",
    "ControlService", "ControlServiceExA", "ControlServiceExW", "DeleteService"};

const char kBanner[] = "DORSIK\n----------------------------\n";
const char kReadOnly[] = "FILE_MODIFIED=NO\nFILE_DELETED=NO\nFILE_EXECUTED=NO\n";

std::string yesNo(bool present) {
    return present ? "YES" : "NO";
}

DorsikDecision unknown(DorsikStage stage, const char* reason) {
    DorsikDecision decision;
    decision.stage = stage;
    decision.result = "UNKNOWN";
    decision.reason = reason;
    return decision;
}

DorsikDecision noImportTable() {
    DorsikDecision decision;
    decision.stage = DorsikStage::NoImportTable;
    decision.result = "NOT_DETECTED";
    decision.reason = "No usable import table.";
    return decision;
}

}  // namespace

bool containsAny(const std::set<std::string>& names, const std::set<std::string>& wanted) {
    for (const std::string& name : wanted) {
        if (names.count(name) != 0) {
            return true;
        }
    }
    return false;
}

CleanerCapabilities findCapabilities(const std::set<std::string>& names) {
    CleanerCapabilities found;
    found.processEnumeration = containsAny(names, kProcessEnumeration);
    found.processTermination = containsAny(names, kProcessTermination);
    found.fileCleanup = containsAny(names, kFileCleanup);
    found.registryCleanup = containsAny(names, kRegistryCleanup);
    found.serviceControl = containsAny(names, kServiceControl);
    return found;
}

const std::set<std::string>& capabilityNames() {
    static const std::set<std::string> all = [] {
        std::set<std::string> names;
        for (const auto* list : {&kProcessEnumeration, &kProcessTermination, &kFileCleanup,
                                 &kRegistryCleanup, &kServiceControl}) {
            names.insert(list->begin(), list->end());
        }
        return names;
    }();
    return all;
}

DorsikDecision decideCleaner(const CleanerCapabilities& found) {
    DorsikDecision decision;
    decision.stage = DorsikStage::Analyzed;
    decision.capabilities = found;
    decision.capabilityCount = int{found.processEnumeration} + int{found.processTermination} +
                               int{found.fileCleanup} + int{found.registryCleanup} +
                               int{found.serviceControl};
    const bool managementAndCleanup = found.processEnumeration && found.processTermination &&
                                      (found.fileCleanup || found.registryCleanup);
    if (managementAndCleanup && found.serviceControl) {
        decision.result = "POSSIBLE_CLEANER";
        decision.reason =
            "Process management, cleanup, and service-control capabilities were imported "
            "together.";
    } else if (managementAndCleanup) {
        decision.result = "POSSIBLE_CLEANUP_CAPABILITY";
        decision.reason =
            "Process management and cleanup capabilities were detected, but the stronger "
            "cleaner pattern was not complete.";
    } else {
        decision.result = "NOT_DETECTED";
        decision.reason = "No sufficient cleaner capability pattern was detected.";
    }
    return decision;
}

DorsikDecision decideDorsik(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return unknown(DorsikStage::NoTarget, "No target supplied.");
    }
    try {
        // Positioned reads of what the walk needs: the headers, the section table and the
        // import tables. Memory does not grow with the file, so a file of any size, one larger
        // than memory too, gets its real report.
        // The headers and the section table are decoded once; every RVA of the walk is
        // translated through that one decoding.
        EvidenceSource source;
        if (!openEvidenceSource(args[1], source, ReadPattern::Positioned)) {
            return unknown(DorsikStage::ReadFailed, "FILE_READ_FAILED");
        }
        const bool valid = source.layout.signature && getNTHeaders(source.layout);
        // Only the capability names can change the verdict, so only they are kept.
        std::set<std::string> names;
        const ImportWalk walk =
            valid ? findImports(source.read, source.layout, capabilityNames(), names)
                  : ImportWalk::NoTable;
        // A read that failed on the way leaves the answer unfounded.
        if (!readsWhole(source)) {
            return unknown(DorsikStage::ReadFailed, "FILE_READ_FAILED");
        }
        if (!valid) {
            return unknown(DorsikStage::InvalidPe, "INVALID_PE");
        }
        if (walk == ImportWalk::NoTable) {
            return noImportTable();
        }
        DorsikDecision decision = decideCleaner(findCapabilities(names));
        // A table too large to read to its end may hide the names that the part read lacks:
        // only a pattern already found stands.
        if (walk == ImportWalk::TooLarge && decision.result == "NOT_DETECTED") {
            decision = unknown(DorsikStage::ImportsTooLarge,
                               "The import table is larger than any program's and was not read "
                               "to its end.");
        }
        return decision;
    } catch (const std::exception&) {
        // Memory running out, or a path the system cannot take.
        return unknown(DorsikStage::ReadFailed, "FILE_READ_FAILED");
    }
}

std::string formatDorsikReport(const std::string& target, const DorsikDecision& decision) {
    const std::string verdict =
        "DORSIK_RESULT=" + decision.result + "\nREASON=" + decision.reason + "\n";
    switch (decision.stage) {
        case DorsikStage::NoTarget:
        case DorsikStage::ReadFailed:
        case DorsikStage::InvalidPe:
            return verdict;
        case DorsikStage::NoImportTable:
            return std::string(kBanner) + "Target: " + target +
                   "\nPE: VALID\nIMPORT_TABLE=NONE_OR_UNREADABLE\n" + verdict + kReadOnly;
        case DorsikStage::ImportsTooLarge:
            return std::string(kBanner) + "Target: " + target +
                   "\nPE: VALID\nIMPORT_TABLE=TOO_LARGE\n" + verdict + kReadOnly;
        case DorsikStage::Analyzed:
            break;
    }
    const CleanerCapabilities& found = decision.capabilities;
    return std::string(kBanner) + "Target: " + target + "\nPE: VALID\nIMPORT_TABLE=ANALYZED\n" +
           "ProcessEnumeration=" + yesNo(found.processEnumeration) + "\n" +
           "ProcessTermination=" + yesNo(found.processTermination) + "\n" +
           "FileCleanup=" + yesNo(found.fileCleanup) + "\n" +
           "RegistryCleanup=" + yesNo(found.registryCleanup) + "\n" +
           "ServiceControl=" + yesNo(found.serviceControl) + "\n" +
           "CleanupCapabilities=" + std::to_string(decision.capabilityCount) + "\n" + verdict +
           kReadOnly;
}

int dorsikExitStatus(const DorsikDecision& decision) {
    return decision.stage == DorsikStage::NoTarget ? 1 : 0;
}

int dorsikReport(const std::vector<std::string>& args, std::string& report) {
    const DorsikDecision decision = decideDorsik(args);
    report = formatDorsikReport(args.size() >= 2 ? args[1] : std::string(), decision);
    return dorsikExitStatus(decision);
}
