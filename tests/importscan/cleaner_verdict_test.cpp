#include "cleaner_verdict.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using Names = std::set<std::string>;

// Lines 6 to 13 of the full report: the five capabilities, the count, the verdict, the reason.
std::string verdictLines(const Names& names) {
    const std::string report = importReport("x.exe", names);
    const std::size_t from = report.find("ProcessEnumeration=");
    const std::size_t to = report.find("FILE_MODIFIED=");
    return report.substr(from, to - from);
}

std::string lines(const char* enumeration,
                  const char* termination,
                  const char* file,
                  const char* registry,
                  const char* service,
                  int count,
                  const char* verdict) {
    std::string reason;
    if (std::string(verdict) == "POSSIBLE_CLEANER") {
        reason =
            "Process management, cleanup, and service-control capabilities were imported "
            "together.";
    } else if (std::string(verdict) == "POSSIBLE_CLEANUP_CAPABILITY") {
        reason =
            "Process management and cleanup capabilities were detected, but the stronger "
            "cleaner pattern was not complete.";
    } else {
        reason = "No sufficient cleaner capability pattern was detected.";
    }
    return std::string("ProcessEnumeration=") + enumeration +
           "\nProcessTermination=" + termination + "\nFileCleanup=" + file +
           "\nRegistryCleanup=" + registry + "\nServiceControl=" + service +
           "\nCleanupCapabilities=" + std::to_string(count) + "\nDORSIK_RESULT=" + verdict +
           "\nREASON=" + reason + "\n";
}

}  // namespace

TEST(ContainsAny, WholeNamesOnly) {
    EXPECT_TRUE(containsAny({"a", "TerminateProcess"}, {"TerminateProcess"}));
    EXPECT_TRUE(containsAny({"DeleteFileW"}, {"DeleteFileA", "DeleteFileW"}));
    EXPECT_FALSE(containsAny({}, {"TerminateProcess"}));
    EXPECT_FALSE(containsAny({"TerminateProcess"}, {}));
    EXPECT_FALSE(containsAny({}, {}));
    EXPECT_FALSE(containsAny(
        {"TerminateProcessX", "_TerminateProcess", "terminateprocess", "TerminateProcess\n"},
        {"TerminateProcess"}));
    EXPECT_FALSE(containsAny({""}, {"TerminateProcess"}));
}

TEST(CleanerVerdict, Rules) {
    struct Case {
        const char* name;
        Names imports;
        std::string expected;
    };
    const Case cases[] = {
        {"all five",
         {"EnumProcesses", "TerminateProcess", "RemoveDirectoryA", "RegDeleteValueW",
          "DeleteService"},
         lines("YES", "YES", "YES", "YES", "YES", 5, "POSSIBLE_CLEANER")},
        {"registry cleanup is enough",
         {"Process32First", "TerminateProcess", "RegDeleteKeyA", "OpenServiceA"},
         lines("YES", "YES", "NO", "YES", "YES", 4, "POSSIBLE_CLEANER")},
        {"file cleanup without service control",
         {"CreateToolhelp32Snapshot", "Process32NextW", "TerminateProcess", "DeleteFileW"},
         lines("YES", "YES", "YES", "NO", "NO", 3, "POSSIBLE_CLEANUP_CAPABILITY")},
        {"no cleanup at all",
         {"Process32FirstW", "TerminateProcess", "OpenSCManagerW"},
         lines("YES", "YES", "NO", "NO", "YES", 3, "NOT_DETECTED")},
        {"everything but termination",
         {"Process32Next", "DeleteFileA", "RegDeleteValueA", "ControlService"},
         lines("YES", "NO", "YES", "YES", "YES", 4, "NOT_DETECTED")},
        {"everything but enumeration",
         {"TerminateProcess", "RemoveDirectoryW", "RegDeleteKeyW", "OpenServiceW"},
         lines("NO", "YES", "YES", "YES", "YES", 4, "NOT_DETECTED")},
        {"service control alone",
         {"OpenSCManagerA"},
         lines("NO", "NO", "NO", "NO", "YES", 1, "NOT_DETECTED")},
        {"no names", {}, lines("NO", "NO", "NO", "NO", "NO", 0, "NOT_DETECTED")},
        {"case-different and decorated names do not count",
         {"createtoolhelp32snapshot", "TERMINATEPROCESS", "DeleteFileW2", "_RegDeleteKeyW@8",
          "OpenSCManager"},
         lines("NO", "NO", "NO", "NO", "NO", 0, "NOT_DETECTED")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdictLines(c.imports), c.expected);
    }
}

TEST(CleanerVerdict, EveryListedNameTurnsOnItsCapability) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // Which capability line says YES, as "PTFRS" flags.
    const Case cases[] = {
        {"CreateToolhelp32Snapshot", "P...."},
        {"Process32First", "P...."},
        {"Process32FirstW", "P...."},
        {"Process32Next", "P...."},
        {"Process32NextW", "P...."},
        {"EnumProcesses", "P...."},
        {"TerminateProcess", ".T..."},
        {"DeleteFileA", "..F.."},
        {"DeleteFileW", "..F.."},
        {"RemoveDirectoryA", "..F.."},
        {"RemoveDirectoryW", "..F.."},
        {"RegDeleteKeyA", "...R."},
        {"RegDeleteKeyW", "...R."},
        {"RegDeleteValueA", "...R."},
        {"RegDeleteValueW", "...R."},
        {"OpenSCManagerA", "....S"},
        {"OpenSCManagerW", "....S"},
        {"OpenServiceA", "....S"},
        {"OpenServiceW", "....S"},
        {"ControlService", "....S"},
        {"DeleteService", "....S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanerCapabilities found = findCapabilities({c.name});
        const std::string flags =
            std::string(found.processEnumeration ? "P" : ".") +
            (found.processTermination ? "T" : ".") + (found.fileCleanup ? "F" : ".") +
            (found.registryCleanup ? "R" : ".") + (found.serviceControl ? "S" : ".");
        EXPECT_EQ(flags, c.expected);
    }
}

TEST(CleanerVerdict, WholeReports) {
    EXPECT_EQ(importReport("C:\\Program Files\\A B\\t.exe", {"TerminateProcess"}),
              "DORSIK\n"
              "----------------------------\n"
              "Target: C:\\Program Files\\A B\\t.exe\n"
              "PE: VALID\n"
              "IMPORT_TABLE=ANALYZED\n"
              "ProcessEnumeration=NO\n"
              "ProcessTermination=YES\n"
              "FileCleanup=NO\n"
              "RegistryCleanup=NO\n"
              "ServiceControl=NO\n"
              "CleanupCapabilities=1\n"
              "DORSIK_RESULT=NOT_DETECTED\n"
              "REASON=No sufficient cleaner capability pattern was detected.\n"
              "FILE_MODIFIED=NO\n"
              "FILE_DELETED=NO\n"
              "FILE_EXECUTED=NO\n");
    EXPECT_EQ(noImportTableReport("t.exe"),
              "DORSIK\n"
              "----------------------------\n"
              "Target: t.exe\n"
              "PE: VALID\n"
              "IMPORT_TABLE=NONE_OR_UNREADABLE\n"
              "DORSIK_RESULT=NOT_DETECTED\n"
              "REASON=No usable import table.\n"
              "FILE_MODIFIED=NO\n"
              "FILE_DELETED=NO\n"
              "FILE_EXECUTED=NO\n");
}

TEST(DorsikReport, NoTarget) {
    std::string report;
    EXPECT_EQ(dorsikReport({"dorsik"}, report), 1);
    EXPECT_EQ(report, "DORSIK_RESULT=UNKNOWN\nREASON=No target supplied.\n");
    EXPECT_EQ(dorsikReport({}, report), 1);
    EXPECT_EQ(report, "DORSIK_RESULT=UNKNOWN\nREASON=No target supplied.\n");
}
