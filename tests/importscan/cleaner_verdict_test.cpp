#include "cleaner_verdict.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "pe_builder.h"

namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;

const char kCleanerReason[] =
    "Process management, cleanup, and service-control capabilities were imported together.";
const char kCleanupReason[] =
    "Process management and cleanup capabilities were detected, but the stronger cleaner "
    "pattern was not complete.";
const char kNotDetectedReason[] = "No sufficient cleaner capability pattern was detected.";

// The capability flags of a decision as "PTFRS": a letter for each present capability.
std::string flags(const CleanerCapabilities& found) {
    return std::string(found.processEnumeration ? "P" : ".") +
           (found.processTermination ? "T" : ".") + (found.fileCleanup ? "F" : ".") +
           (found.registryCleanup ? "R" : ".") + (found.serviceControl ? "S" : ".");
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
        const char* flags;
        int count;
        const char* result;
        const char* reason;
    };
    const Case cases[] = {
        {"all five",
         {"EnumProcesses", "TerminateProcess", "RemoveDirectoryA", "RegDeleteValueW",
          "DeleteService"},
         "PTFRS",
         5,
         "POSSIBLE_CLEANER",
         kCleanerReason},
        {"registry cleanup is enough",
         {"Process32First", "TerminateProcess", "RegDeleteKeyA", "OpenServiceA"},
         "PT.RS",
         4,
         "POSSIBLE_CLEANER",
         kCleanerReason},
        {"file cleanup without service control",
         {"CreateToolhelp32Snapshot", "Process32NextW", "TerminateProcess", "DeleteFileW"},
         "PTF..",
         3,
         "POSSIBLE_CLEANUP_CAPABILITY",
         kCleanupReason},
        {"no cleanup at all",
         {"Process32FirstW", "TerminateProcess", "OpenSCManagerW"},
         "PT..S",
         3,
         "NOT_DETECTED",
         kNotDetectedReason},
        {"everything but termination",
         {"Process32Next", "DeleteFileA", "RegDeleteValueA", "ControlService"},
         "P.FRS",
         4,
         "NOT_DETECTED",
         kNotDetectedReason},
        {"everything but enumeration",
         {"TerminateProcess", "RemoveDirectoryW", "RegDeleteKeyW", "OpenServiceW"},
         ".TFRS",
         4,
         "NOT_DETECTED",
         kNotDetectedReason},
        {"service control alone",
         {"OpenSCManagerA"},
         "....S",
         1,
         "NOT_DETECTED",
         kNotDetectedReason},
        {"no names", {}, ".....", 0, "NOT_DETECTED", kNotDetectedReason},
        {"case-different and decorated names do not count",
         {"createtoolhelp32snapshot", "TERMINATEPROCESS", "DeleteFileW2", "_RegDeleteKeyW@8",
          "OpenSCManager"},
         ".....",
         0,
         "NOT_DETECTED",
         kNotDetectedReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DorsikDecision decision = decideCleaner(findCapabilities(c.imports));
        EXPECT_EQ(decision.stage, DorsikStage::Analyzed);
        EXPECT_EQ(flags(decision.capabilities), c.flags);
        EXPECT_EQ(decision.capabilityCount, c.count);
        EXPECT_EQ(decision.result, c.result);
        EXPECT_EQ(decision.reason, c.reason);
        EXPECT_EQ(dorsikExitStatus(decision), 0);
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
        // The same capabilities under the other names they are imported by: the K32 names the
        // current SDK links the process-status functions under, the Ex, tree, transacted,
        // shell and terminal-services forms, and the native layer.
        {"K32EnumProcesses", "P...."},
        {"WTSEnumerateProcessesA", "P...."},
        {"WTSEnumerateProcessesW", "P...."},
        {"WTSEnumerateProcessesExA", "P...."},
        {"WTSEnumerateProcessesExW", "P...."},
        {"NtQuerySystemInformation", "P...."},
        {"ZwQuerySystemInformation", "P...."},
        {"NtTerminateProcess", ".T..."},
        {"ZwTerminateProcess", ".T..."},
        {"WTSTerminateProcess", ".T..."},
        {"DeleteFileTransactedA", "..F.."},
        {"DeleteFileTransactedW", "..F.."},
        {"RemoveDirectoryTransactedA", "..F.."},
        {"RemoveDirectoryTransactedW", "..F.."},
        {"DeleteFileFromAppW", "..F.."},
        {"RemoveDirectoryFromAppW", "..F.."},
        {"SHFileOperationA", "..F.."},
        {"SHFileOperationW", "..F.."},
        {"NtDeleteFile", "..F.."},
        {"ZwDeleteFile", "..F.."},
        {"RegDeleteKeyExA", "...R."},
        {"RegDeleteKeyExW", "...R."},
        {"RegDeleteTreeA", "...R."},
        {"RegDeleteTreeW", "...R."},
        {"RegDeleteKeyValueA", "...R."},
        {"RegDeleteKeyValueW", "...R."},
        {"RegDeleteKeyTransactedA", "...R."},
        {"RegDeleteKeyTransactedW", "...R."},
        {"SHDeleteKeyA", "...R."},
        {"SHDeleteKeyW", "...R."},
        {"SHDeleteValueA", "...R."},
        {"SHDeleteValueW", "...R."},
        {"SHDeleteEmptyKeyA", "...R."},
        {"SHDeleteEmptyKeyW", "...R."},
        {"SHRegDeleteUSValueA", "...R."},
        {"SHRegDeleteUSValueW", "...R."},
        {"SHRegDeleteEmptyUSKeyA", "...R."},
        {"SHRegDeleteEmptyUSKeyW", "...R."},
        {"NtDeleteKey", "...R."},
        {"ZwDeleteKey", "...R."},
        {"NtDeleteValueKey", "...R."},
        {"ZwDeleteValueKey", "...R."},
        {"ControlServiceExA", "....S"},
        {"ControlServiceExW", "....S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flags(findCapabilities({c.name})), c.expected);
        EXPECT_EQ(capabilityNames().count(c.name), 1u);
    }
    EXPECT_EQ(capabilityNames().size(), std::size(cases));
}

TEST(FormatDorsikReport, EveryStage) {
    const auto decision = [](DorsikStage stage, const char* result, const char* reason) {
        DorsikDecision d;
        d.stage = stage;
        d.result = result;
        d.reason = reason;
        return d;
    };
    DorsikDecision analyzed = decision(DorsikStage::Analyzed, "NOT_DETECTED", kNotDetectedReason);
    analyzed.capabilities.processTermination = true;
    analyzed.capabilities.serviceControl = true;
    analyzed.capabilityCount = 2;
    struct Case {
        const char* name;
        DorsikDecision decision;
        const char* text;
    };
    const Case cases[] = {
        {"no target", decision(DorsikStage::NoTarget, "UNKNOWN", "No target supplied."),
         "DORSIK_RESULT=UNKNOWN\nREASON=No target supplied.\n"},
        {"read failed", decision(DorsikStage::ReadFailed, "UNKNOWN", "FILE_READ_FAILED"),
         "DORSIK_RESULT=UNKNOWN\nREASON=FILE_READ_FAILED\n"},
        {"invalid PE", decision(DorsikStage::InvalidPe, "UNKNOWN", "INVALID_PE"),
         "DORSIK_RESULT=UNKNOWN\nREASON=INVALID_PE\n"},
        {"no import table",
         decision(DorsikStage::NoImportTable, "NOT_DETECTED", "No usable import table."),
         "DORSIK\n"
         "----------------------------\n"
         "Target: C:\\Program Files\\A B\\t.exe\n"
         "PE: VALID\n"
         "IMPORT_TABLE=NONE_OR_UNREADABLE\n"
         "DORSIK_RESULT=NOT_DETECTED\n"
         "REASON=No usable import table.\n"
         "FILE_MODIFIED=NO\n"
         "FILE_DELETED=NO\n"
         "FILE_EXECUTED=NO\n"},
        {"analyzed", analyzed,
         "DORSIK\n"
         "----------------------------\n"
         "Target: C:\\Program Files\\A B\\t.exe\n"
         "PE: VALID\n"
         "IMPORT_TABLE=ANALYZED\n"
         "ProcessEnumeration=NO\n"
         "ProcessTermination=YES\n"
         "FileCleanup=NO\n"
         "RegistryCleanup=NO\n"
         "ServiceControl=YES\n"
         "CleanupCapabilities=2\n"
         "DORSIK_RESULT=NOT_DETECTED\n"
         "REASON=No sufficient cleaner capability pattern was detected.\n"
         "FILE_MODIFIED=NO\n"
         "FILE_DELETED=NO\n"
         "FILE_EXECUTED=NO\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatDorsikReport("C:\\Program Files\\A B\\t.exe", c.decision), c.text);
    }
}

TEST(DecideDorsik, StagesFromFiles) {
    const fs::path dir = scratchFolder("kelv_decide_dorsik_test");
    TestImage cleaner;
    cleaner.imports = {
        {"KERNEL32.dll", {{"CreateToolhelp32Snapshot"}, {"TerminateProcess"}, {"DeleteFileW"}}},
        {"ADVAPI32.dll", {{"OpenServiceW"}}}};
    Bytes notPe = buildImage(TestImage{});
    putLe16(notPe, optionalHeaderAt(notPe), 0x107);
    // The loader ignores data directories past NumberOfRvaAndSizes (optional-header offset
    // 108): with 0, the cleaner's valid-looking table is no table.
    Bytes undeclared = buildImage(cleaner);
    putLe32(undeclared, optionalHeaderAt(undeclared) + 108, 0);
    Bytes badDirectory = buildImage(cleaner);
    putLe32(badDirectory, dataDirectoryAt(badDirectory, 1), 0x7000);
    // Service control bound on first call: the pattern is whole only with the delay-loaded name.
    TestImage delayedService;
    delayedService.imports = {cleaner.imports[0]};
    delayedService.delayImports = {cleaner.imports[1]};
    // Everything delay-loaded, and no import table at all.
    TestImage allDelayed;
    allDelayed.delayImports = cleaner.imports;
    // 3.6 million thunks alternating between two names 64 KiB apart, after a plain descriptor;
    // then the same past the bound of 2^22 entries, where the pattern found before it stands.
    CostlyImports alternating;
    alternating.plain = {"DeleteFileA", "OpenSCManagerA"};
    alternating.names = {"TerminateProcess", "CreateToolhelp32Snapshot"};
    alternating.descriptors = 448;
    CostlyImports bound = alternating;
    bound.thunks = 16384;
    bound.descriptors = 1024;
    bound.names = {"TerminateProcess", "GetTickCount"};
    struct Case {
        const char* name;
        Bytes image;  // empty: no file is written
        DorsikStage stage;
        const char* flags;
        const char* result;
    };
    const Case cases[] = {
        {"missing", {}, DorsikStage::ReadFailed, ".....", "UNKNOWN"},
        {"ROM magic", notPe, DorsikStage::InvalidPe, ".....", "UNKNOWN"},
        {"directory RVA in no section", badDirectory, DorsikStage::NoImportTable, ".....",
         "NOT_DETECTED"},
        {"no imports", buildImage(TestImage{}), DorsikStage::NoImportTable, ".....",
         "NOT_DETECTED"},
        {"NumberOfRvaAndSizes 0", undeclared, DorsikStage::NoImportTable, ".....", "NOT_DETECTED"},
        {"cleaner", buildImage(cleaner), DorsikStage::Analyzed, "PTF.S", "POSSIBLE_CLEANER"},
        {"service control delay-loaded", buildImage(delayedService), DorsikStage::Analyzed, "PTF.S",
         "POSSIBLE_CLEANER"},
        {"only a delay-import table", buildImage(allDelayed), DorsikStage::Analyzed, "PTF.S",
         "POSSIBLE_CLEANER"},
        {"names 64 KiB apart, alternating", costlyImportImage(alternating), DorsikStage::Analyzed,
         "PTF.S", "POSSIBLE_CLEANER"},
        {"past the bound, no pattern yet", costlyImportImage(bound), DorsikStage::ImportsTooLarge,
         ".....", "UNKNOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / (std::string(c.name) + ".exe")).string();
        fs::remove(path);
        if (!c.image.empty()) {
            ASSERT_TRUE(writeImageFile(path, c.image));
        }
        const DorsikDecision decision = decideDorsik({"dorsik", path, "ignored"});
        EXPECT_EQ(decision.stage, c.stage);
        EXPECT_EQ(flags(decision.capabilities), c.flags);
        EXPECT_EQ(decision.result, c.result);
        EXPECT_EQ(dorsikExitStatus(decision), 0);
    }
}

TEST(DorsikReport, NoTarget) {
    std::string report;
    EXPECT_EQ(dorsikReport({"dorsik"}, report), 1);
    EXPECT_EQ(report, "DORSIK_RESULT=UNKNOWN\nREASON=No target supplied.\n");
    EXPECT_EQ(dorsikReport({}, report), 1);
    EXPECT_EQ(report, "DORSIK_RESULT=UNKNOWN\nREASON=No target supplied.\n");
}

// Names that only look like a capability's, and a cleaner built with today's SDK headers.
TEST(CleanerVerdict, NamesNearACapability) {
    // The enumeration of modules, a process's own end, reading the registry, a made-up W form.
    for (const char* name :
         {"K32EnumProcessModules", "ExitProcess", "RegQueryValueExW", "K32EnumProcessesW"}) {
        EXPECT_EQ(flags(findCapabilities({name})), ".....") << name;
    }
    // A cleaner built with today's SDK headers: the K32 name, the Ex and tree forms.
    const DorsikDecision sdk = decideCleaner(findCapabilities(
        {"K32EnumProcesses", "TerminateProcess", "RegDeleteTreeW", "OpenSCManagerW"}));
    EXPECT_EQ(sdk.result, "POSSIBLE_CLEANER");
}
