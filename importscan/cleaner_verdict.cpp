#include "cleaner_verdict.h"

#include "import_walk.h"
#include "pe_image.h"
#include "read_file.h"

namespace {

const std::set<std::string> kProcessEnumeration = {"CreateToolhelp32Snapshot", "Process32First",
                                                   "Process32FirstW",          "Process32Next",
                                                   "Process32NextW",           "EnumProcesses"};
const std::set<std::string> kProcessTermination = {"TerminateProcess"};
const std::set<std::string> kFileCleanup = {"DeleteFileA", "DeleteFileW", "RemoveDirectoryA",
                                            "RemoveDirectoryW"};
const std::set<std::string> kRegistryCleanup = {"RegDeleteKeyA", "RegDeleteKeyW", "RegDeleteValueA",
                                                "RegDeleteValueW"};
const std::set<std::string> kServiceControl = {"OpenSCManagerA", "OpenSCManagerW", "OpenServiceA",
                                               "OpenServiceW",   "ControlService", "DeleteService"};

const char kBanner[] = "DORSIK\n----------------------------\n";
const char kReadOnly[] = "FILE_MODIFIED=NO\nFILE_DELETED=NO\nFILE_EXECUTED=NO\n";

std::string yesNo(bool present) {
    return present ? "YES" : "NO";
}

std::string header(const std::string& target) {
    return std::string(kBanner) + "Target: " + target + "\nPE: VALID\n";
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

std::string importReport(const std::string& target, const std::set<std::string>& names) {
    const CleanerCapabilities found = findCapabilities(names);
    const int count = int{found.processEnumeration} + int{found.processTermination} +
                      int{found.fileCleanup} + int{found.registryCleanup} +
                      int{found.serviceControl};
    const bool managementAndCleanup = found.processEnumeration && found.processTermination &&
                                      (found.fileCleanup || found.registryCleanup);
    std::string result;
    std::string reason;
    if (managementAndCleanup && found.serviceControl) {
        result = "POSSIBLE_CLEANER";
        reason =
            "Process management, cleanup, and service-control capabilities were imported "
            "together.";
    } else if (managementAndCleanup) {
        result = "POSSIBLE_CLEANUP_CAPABILITY";
        reason =
            "Process management and cleanup capabilities were detected, but the stronger "
            "cleaner pattern was not complete.";
    } else {
        result = "NOT_DETECTED";
        reason = "No sufficient cleaner capability pattern was detected.";
    }
    return header(target) + "IMPORT_TABLE=ANALYZED\n" +
           "ProcessEnumeration=" + yesNo(found.processEnumeration) + "\n" +
           "ProcessTermination=" + yesNo(found.processTermination) + "\n" +
           "FileCleanup=" + yesNo(found.fileCleanup) + "\n" +
           "RegistryCleanup=" + yesNo(found.registryCleanup) + "\n" +
           "ServiceControl=" + yesNo(found.serviceControl) + "\n" +
           "CleanupCapabilities=" + std::to_string(count) + "\n" + "DORSIK_RESULT=" + result +
           "\n" + "REASON=" + reason + "\n" + kReadOnly;
}

std::string noImportTableReport(const std::string& target) {
    return header(target) +
           "IMPORT_TABLE=NONE_OR_UNREADABLE\nDORSIK_RESULT=NOT_DETECTED\n"
           "REASON=No usable import table.\n" +
           kReadOnly;
}

int dorsikReport(const std::vector<std::string>& args, std::string& report) {
    if (args.size() < 2) {
        report = "DORSIK_RESULT=UNKNOWN\nREASON=No target supplied.\n";
        return 1;
    }
    const std::string& target = args[1];
    Bytes image;
    if (!readFile(target, image)) {
        report = "DORSIK_RESULT=UNKNOWN\nREASON=FILE_READ_FAILED\n";
        return 0;
    }
    const IMAGE_NT_HEADERS64* nt = nullptr;
    if (!getNTHeaders(image, nt)) {
        report = "DORSIK_RESULT=UNKNOWN\nREASON=INVALID_PE\n";
        return 0;
    }
    std::set<std::string> names;
    if (!analyzeImports(image, nt, names)) {
        report = noImportTableReport(target);
        return 0;
    }
    report = importReport(target, names);
    return 0;
}
