#include "python_trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Trustees and masks as icacls shows them on a Windows 10 system drive.
const std::string kUsers = "S-1-5-32-545";
const std::string kAuthenticatedUsers = "S-1-5-11";
const std::string kEveryone = "S-1-1-0";
const std::string kAllApplicationPackages = "S-1-15-2-1";
const std::string kAlice = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr std::uint32_t kFull = 0x001F01FF;         // F
constexpr std::uint32_t kModify = 0x001301BF;       // M
constexpr std::uint32_t kReadExecute = 0x001200A9;  // RX

AccessEntry allow(const std::string& sid, std::uint32_t mask, bool inheritOnly = false) {
    AccessEntry entry;
    entry.sid = sid;
    entry.mask = mask;
    entry.inheritOnly = inheritOnly;
    return entry;
}

AccessEntry deny(const std::string& sid, std::uint32_t mask) {
    AccessEntry entry = allow(sid, mask);
    entry.allows = false;
    return entry;
}

ObjectSecurity owned(const std::string& owner, std::vector<AccessEntry> entries) {
    ObjectSecurity security;
    security.read = true;
    security.owner = owner;
    security.hasDacl = true;
    security.entries = std::move(entries);
    return security;
}

// The entries every object below Program Files carries.
std::vector<AccessEntry> programFilesEntries() {
    return {allow(kSidSystem, kFull), allow(kSidAdministrators, kFull), allow(kUsers, kReadExecute),
            allow(kAllApplicationPackages, kReadExecute),
            allow(kSidCreatorOwner, file_rights::kGenericAll, true)};
}

}  // namespace

// One object, one role: which rights of which trustees make it changeable.
TEST(PythonTrust, WhichEntriesCount) {
    using namespace file_rights;
    struct Case {
        const char* name;
        ObjectSecurity security;
        bool program, holding, upper;  // changeable in each role
    };
    ObjectSecurity unread;
    ObjectSecurity nullDacl = owned(kSidAdministrators, {});
    nullDacl.hasDacl = false;
    const Case cases[] = {
        {"unreadable", unread, true, true, true},
        {"NULL DACL", nullDacl, true, true, true},
        {"empty DACL, trusted owner", owned(kSidAdministrators, {}), false, false, false},
        {"owned by a user", owned(kAlice, {allow(kSidSystem, kFull)}), true, true, true},
        {"owned by TrustedInstaller", owned(kSidTrustedInstaller, programFilesEntries()), false,
         false, false},
        {"owned by SYSTEM", owned(kSidSystem, {allow(kUsers, kReadExecute)}), false, false, false},
        {"Users read and execute", owned(kSidAdministrators, programFilesEntries()), false, false,
         false},
        {"Users write attributes and EA only",
         owned(kSidAdministrators, {allow(kUsers, kWriteAttributes | kWriteExtendedAttributes)}),
         false, false, false},
        {"Users write data (add file)", owned(kSidAdministrators, {allow(kUsers, kWriteData)}),
         true, true, false},
        {"Authenticated Users append (add folder), as on C:\\",
         owned(kSidAdministrators, {allow(kAuthenticatedUsers, kAppendData)}), true, true, false},
        {"Users delete child", owned(kSidAdministrators, {allow(kUsers, kDeleteChild)}), false,
         true, true},
        {"Users delete", owned(kSidAdministrators, {allow(kUsers, kDelete)}), true, true, true},
        {"Everyone WRITE_DAC", owned(kSidAdministrators, {allow(kEveryone, kWriteDac)}), true, true,
         true},
        {"Users WRITE_OWNER", owned(kSidAdministrators, {allow(kUsers, kWriteOwner)}), true, true,
         true},
        {"Users GENERIC_WRITE", owned(kSidAdministrators, {allow(kUsers, kGenericWrite)}), true,
         true, false},
        {"Users GENERIC_ALL", owned(kSidAdministrators, {allow(kUsers, kGenericAll)}), true, true,
         true},
        {"Authenticated Users modify, inherited (C:\\Python27)",
         owned(kSidAdministrators, {allow(kAuthenticatedUsers, kModify)}), true, true, true},
        {"Authenticated Users modify, inherit-only (C:\\)",
         owned(kSidTrustedInstaller, {allow(kAuthenticatedUsers, kModify, true)}), false, false,
         false},
        {"the scanning administrator's own user SID",
         owned(kSidAdministrators, {allow(kAlice, kFull)}), true, true, true},
        {"unknown trustee", owned(kSidAdministrators, {allow("?", kWriteData)}), true, true, false},
        {"CREATOR OWNER and CREATOR GROUP",
         owned(kSidAdministrators,
               {allow(kSidCreatorOwner, kGenericAll), allow(kSidCreatorGroup, kFull)}),
         false, false, false},
        {"OWNER RIGHTS, trusted owner", owned(kSidAdministrators, {allow(kSidOwnerRights, kFull)}),
         false, false, false},
        {"deny entry alone", owned(kSidAdministrators, {deny(kUsers, kFull)}), false, false, false},
        {"deny before allow still counts the allow",
         owned(kSidAdministrators, {deny(kUsers, kWriteData), allow(kUsers, kWriteData)}), true,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(changeableByNonAdministrator(c.security, ObjectRole::Program), c.program);
        EXPECT_EQ(changeableByNonAdministrator(c.security, ObjectRole::HoldingFolder), c.holding);
        EXPECT_EQ(changeableByNonAdministrator(c.security, ObjectRole::UpperFolder), c.upper);
    }
}

// Whole chains as Windows 10 leaves them: the first object a non-administrator can change.
TEST(PythonTrust, WholeChains) {
    using namespace file_rights;
    const ObjectSecurity driveRoot = owned(
        kSidTrustedInstaller,
        {allow(kSidAdministrators, kFull), allow(kSidSystem, kFull), allow(kUsers, kReadExecute),
         allow(kAuthenticatedUsers, kModify, true), allow(kAuthenticatedUsers, kAppendData)});
    const ObjectSecurity programFiles = owned(
        kSidTrustedInstaller, {allow(kSidTrustedInstaller, kFull), allow(kSidSystem, kModify),
                               allow(kSidAdministrators, kModify), allow(kUsers, kReadExecute),
                               allow(kSidCreatorOwner, kGenericAll, true)});
    const ObjectSecurity installed = owned(kSidAdministrators, programFilesEntries());
    // Below C:\ a folder made by an administrator inherits Authenticated Users: modify.
    const ObjectSecurity belowRoot = owned(
        kSidAdministrators, {allow(kSidAdministrators, kFull), allow(kSidSystem, kFull),
                             allow(kUsers, kReadExecute), allow(kAuthenticatedUsers, kModify)});
    const ObjectSecurity aliceOwns =
        owned(kAlice, {allow(kAlice, kFull), allow(kSidSystem, kFull)});
    struct Case {
        const char* name;
        std::vector<CheckedObject> chain;
        std::string changeable;
    };
    const Case cases[] = {
        {"all-users install below Program Files",
         {{"C:\\Program Files\\Python312\\python.exe", installed},
          {"C:\\Program Files\\Python312", installed},
          {"C:\\Program Files", programFiles},
          {"C:\\", driveRoot}},
         ""},
        {"old install at the drive's root",
         {{"C:\\Python27\\python.exe", belowRoot},
          {"C:\\Python27", belowRoot},
          {"C:\\", driveRoot}},
         "C:\\Python27\\python.exe"},
        {"a trusted file in a folder users can add to: a DLL beside it",
         {{"C:\\Tools\\py\\python.exe", installed},
          {"C:\\Tools\\py", owned(kSidAdministrators, {allow(kUsers, kWriteData)})},
          {"C:\\Tools", installed},
          {"C:\\", driveRoot}},
         "C:\\Tools\\py"},
        {"a trusted folder inside one a user owns",
         {{"C:\\Users\\alice\\py\\python.exe", installed},
          {"C:\\Users\\alice\\py", installed},
          {"C:\\Users\\alice", aliceOwns},
          {"C:\\Users", installed},
          {"C:\\", driveRoot}},
         "C:\\Users\\alice"},
        {"per-user install",
         {{"C:\\Users\\alice\\AppData\\Local\\Programs\\Python\\Python312\\python.exe", aliceOwns},
          {"C:\\Users\\alice\\AppData\\Local\\Programs\\Python\\Python312", aliceOwns}},
         "C:\\Users\\alice\\AppData\\Local\\Programs\\Python\\Python312\\python.exe"},
        {"a python.bat planted in C:\\Users\\Public\\bin",
         {{"C:\\Users\\Public\\bin\\python.bat", aliceOwns},
          {"C:\\Users\\Public\\bin", aliceOwns},
          {"C:\\Users\\Public", owned(kSidSystem, {allow("S-1-5-4", kModify)})}},
         "C:\\Users\\Public\\bin\\python.bat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstChangeable(c.chain), c.changeable);
    }
}

TEST(PythonTrust, FoldersAboveDownToTheRoot) {
    struct Case {
        const char* path;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"C:\\a\\b\\python.exe", {"C:\\a\\b", "C:\\a", "C:\\"}},
        {"C:\\python.exe", {"C:\\"}},
        {"C:\\a\\\\b\\python.exe", {"C:\\a\\\\b", "C:\\a", "C:\\"}},
        {"\\\\?\\C:\\P F\\py\\python.exe", {"\\\\?\\C:\\P F\\py", "\\\\?\\C:\\P F", "\\\\?\\C:\\"}},
        {"\\\\server\\share\\py\\python.exe", {"\\\\server\\share\\py", "\\\\server\\share\\"}},
        {"\\\\?\\UNC\\server\\share\\python.exe", {"\\\\?\\UNC\\server\\share\\"}},
        {"python.exe", {}},
        {"C:python.exe", {}},
        {"\\python.exe", {}},
        {"\\\\server", {}},
        {"\\\\server\\share", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(foldersAbove(c.path), c.folders);
    }
}

// TOKEN_ELEVATION_TYPE as Windows hands it out: UAC on (full or limited half of an
// administrator), UAC off or no linked token (default), SYSTEM.
TEST(PythonTrust, WhoRunsWithAdministratorRights) {
    struct Case {
        const char* name;
        TokenFacts token;
        bool administrator;
    };
    const auto facts = [](bool elevated, ElevationType type, bool group, bool system) {
        TokenFacts token;
        token.known = true;
        token.elevated = elevated;
        token.type = type;
        token.administratorsEnabled = group;
        token.system = system;
        return token;
    };
    const Case cases[] = {
        {"UAC on, elevated", facts(true, ElevationType::Full, true, false), true},
        {"UAC on, limited half", facts(false, ElevationType::Limited, false, false), false},
        {"limited half whose group still reads enabled",
         facts(false, ElevationType::Limited, true, false), false},
        {"UAC off, administrator", facts(false, ElevationType::Default, true, false), true},
        {"standard user", facts(false, ElevationType::Default, false, false), false},
        {"SYSTEM", facts(true, ElevationType::Default, true, true), true},
        {"SYSTEM, nothing else set", facts(false, ElevationType::Default, false, true), true},
        {"token not read", TokenFacts{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasAdministratorRights(c.token), c.administrator);
    }
}
