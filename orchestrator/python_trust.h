#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether an elevated scan may start the python it found: neither the file nor any folder above
// it may be changeable by someone who is not an administrator. The decision is made here over a
// plain description of each object's owner and access entries; python_trust_win.cpp reads them
// from Windows (and says whether the scan is elevated).

// The principals that already hold every right on the machine. Anything they can change, an
// administrator could change anyway.
constexpr const char* kSidSystem = "S-1-5-18";
constexpr const char* kSidAdministrators = "S-1-5-32-544";
constexpr const char* kSidTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Placeholders in inheritable entries: they name nobody on the object that holds them.
constexpr const char* kSidCreatorOwner = "S-1-3-0";
constexpr const char* kSidCreatorGroup = "S-1-3-1";
// Stands for the object's owner.
constexpr const char* kSidOwnerRights = "S-1-3-4";

// The access mask bits that matter here (winnt.h values).
namespace file_rights {
constexpr std::uint32_t kWriteData = 0x0002;   // a file's data; a folder: add a file
constexpr std::uint32_t kAppendData = 0x0004;  // a file's end; a folder: add a folder
constexpr std::uint32_t kWriteExtendedAttributes = 0x0010;
constexpr std::uint32_t kDeleteChild = 0x0040;  // a folder: delete or rename what it holds
constexpr std::uint32_t kWriteAttributes = 0x0100;
constexpr std::uint32_t kDelete = 0x00010000;
constexpr std::uint32_t kWriteDac = 0x00040000;
constexpr std::uint32_t kWriteOwner = 0x00080000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kMaximumAllowed = 0x02000000;
}  // namespace file_rights

// One access control entry as it applies to the object that holds it.
struct AccessEntry {
    bool allows = true;        // an access-allowed entry; false: denied or any other kind
    bool inheritOnly = false;  // INHERIT_ONLY_ACE: applies to children only, not here
    std::string sid;           // the trustee, in S-1-... form
    std::uint32_t mask = 0;
};

// What the python file and each folder above it look like to the check.
enum class ObjectRole {
    Program,        // the python file itself
    HoldingFolder,  // the folder that holds it: the loader looks there first for its DLLs
    UpperFolder,    // any folder above that, up to the drive's root
};

struct ObjectSecurity {
    bool read = false;     // false: owner or DACL could not be read
    std::string owner;     // S-1-... form
    bool hasDacl = false;  // false: a NULL DACL, which grants everyone everything
    std::vector<AccessEntry> entries;
};

// True when someone other than SYSTEM, Administrators or TrustedInstaller can change what the
// object means for the program started from it:
// - an owner outside the three (an owner may always rewrite the DACL), an unreadable security
//   descriptor, or a NULL DACL;
// - an allow entry that applies to the object itself (not inherit-only), for any trustee but
//   the three, the creator placeholders and OWNER RIGHTS (whose owner is one of the three by
//   then), with one of the rights that change it:
//     all roles: WRITE_DAC, WRITE_OWNER, GENERIC_ALL, MAXIMUM_ALLOWED;
//     Program: also write or append data, DELETE and GENERIC_WRITE (the file replaced or
//       rewritten);
//     HoldingFolder: also add file, add folder, delete child, DELETE and GENERIC_WRITE (a DLL
//       planted beside python, python renamed away and another put in its place);
//     UpperFolder: also delete child and DELETE (the next folder on the path renamed away and
//       another put in its place). Adding a new entry is harmless there: the names on the path
//       are taken and stay what they are, so the default "Authenticated Users: create folders"
//       on a drive's root does not count.
//   Writing attributes or extended attributes changes neither the code nor where it is found,
//   so those rights alone do not count. Deny entries are not weighed against allow entries: a
//   write right granted anywhere counts, which can only refuse more.
bool changeableByNonAdministrator(const ObjectSecurity& security, ObjectRole role);

// The folders above `path` (a full Windows path: "C:\a\b\python.exe", "\\?\C:\...",
// "\\server\share\..."), nearest first, down to the root: "C:\a\b", "C:\a", "C:\". For a share the
// root is "\\server\share\". Empty when the path has no folder part that is a root.
std::vector<std::string> foldersAbove(const std::string& path);

// Why python is refused: empty when `objects` (the file first, then foldersAbove in order) are
// all safe; else the path of the first object that a non-administrator can change.
struct CheckedObject {
    std::string path;
    ObjectSecurity security;
};
std::string firstChangeable(const std::vector<CheckedObject>& objects);

// What the scan's token says of itself (GetTokenInformation and CheckTokenMembership).
enum class ElevationType { Default = 1, Full = 2, Limited = 3 };  // TOKEN_ELEVATION_TYPE
struct TokenFacts {
    bool known = false;     // false: the token could not be read
    bool elevated = false;  // TokenElevation: TokenIsElevated
    ElevationType type = ElevationType::Default;
    bool administratorsEnabled = false;  // CheckTokenMembership: the group enabled, not deny-only
    bool system = false;                 // the token's user is LocalSystem
};

// Whether a token runs with administrator rights. An elevated token does; so does SYSTEM. A
// limited token (UAC's filtered half of an administrator's logon) does not, whatever its
// groups say. A token of the default type has no linked token: UAC is off, or the user is no
// administrator, or it is the built-in Administrator without Admin Approval Mode; such a token
// has administrator rights exactly when its Administrators group is enabled. A token that
// cannot be read counts as elevated, so python gets checked.
bool hasAdministratorRights(const TokenFacts& token);

// Windows only (python_trust_win.cpp).
// True when the scan runs with administrator rights: an elevated token, an enabled
// Administrators group (UAC off or the built-in Administrator) or SYSTEM.
bool scanIsElevated();
// Reads the security of the file `python` resolves to and of every folder above it; empty when
// all are safe, else the path a non-administrator can change (or "python" itself when it
// cannot be resolved).
std::string pythonChangeableAt(const std::string& python);
