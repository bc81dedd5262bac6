#include <string>
#include <vector>

#include "python_trust.h"
#include "win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The security headers need the types of windows.h first.
#include <aclapi.h>
#include <sddl.h>

namespace {

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) {
        return std::string();
    }
    std::string narrow = narrowText(text, wcslen(text));
    LocalFree(text);
    return narrow;
}

// Owner and DACL of a file or folder, read through a handle opened for READ_CONTROL alone
// (backup semantics for folders), so no right beyond reading them is asked for.
ObjectSecurity readSecurity(const std::wstring& path) {
    ObjectSecurity security;
    HANDLE object = CreateFileW(path.c_str(), READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (object == INVALID_HANDLE_VALUE) {
        return security;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(object, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(object);
    if (status != ERROR_SUCCESS) {
        return security;
    }
    security.read = true;
    security.owner = sidText(owner);
    security.hasDacl = dacl != nullptr;
    if (dacl != nullptr) {
        for (DWORD index = 0; index < dacl->AceCount; ++index) {
            void* ace = nullptr;
            if (!GetAce(dacl, index, &ace)) {
                security.read = false;
                break;
            }
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            AccessEntry entry;
            entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
                const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
                entry.allows = true;
                entry.mask = allowed->Mask;
                entry.sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
                if (entry.sid.empty()) {
                    // An allow entry whose trustee cannot be read counts as anyone's.
                    entry.sid = "?";
                }
            } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
                entry.allows = false;
            } else {
                // Object and callback entries: their trustee is read as unknown, so any
                // write right in them counts.
                entry.allows = header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                               header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
                               header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
                entry.mask = static_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask;
                entry.sid = "?";
            }
            security.entries.push_back(entry);
        }
    }
    LocalFree(descriptor);
    return security;
}

// The path the file really is, past links and junctions anywhere on the way: the folders above
// that path are the ones whose rights matter.
bool finalPath(const std::wstring& path, std::wstring& resolved) {
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        const DWORD units = GetFinalPathNameByHandleW(
            file, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
        if (units == 0) {
            break;
        }
        if (units < buffer.size()) {
            resolved.assign(buffer.data(), units);
            done = true;
        } else {
            // Too small: the answer is the size needed, terminator included.
            buffer.resize(units);
        }
    }
    CloseHandle(file);
    return done;
}

bool tokenUserIsSystem(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return false;
    }
    std::vector<unsigned char> storage(size);
    if (!GetTokenInformation(token, TokenUser, storage.data(), size, &size)) {
        return false;
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(storage.data());
    return sidText(user->User.Sid) == kSidSystem;
}

// A path as the report shows it: without the "\\?\" that GetFinalPathNameByHandleW puts in
// front ("\\?\UNC\server\..." becomes "\\server\...").
std::string shownPath(const std::string& path) {
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        return "\\" + path.substr(7);
    }
    if (path.compare(0, 4, "\\\\?\\") == 0) {
        return path.substr(4);
    }
    return path;
}

}  // namespace

bool scanIsElevated() {
    TokenFacts facts;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        TOKEN_ELEVATION elevation{};
        TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
        DWORD size = 0;
        facts.known =
            GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
            GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
        facts.elevated = elevation.TokenIsElevated != 0;
        facts.type = static_cast<ElevationType>(type);
        facts.system = tokenUserIsSystem(token);
        CloseHandle(token);
    }
    // CheckTokenMembership with no token looks at this thread's effective token and counts only
    // enabled groups: in a filtered token the group is deny-only and does not count.
    BOOL member = FALSE;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &administrators)) {
        if (!CheckTokenMembership(nullptr, administrators, &member)) {
            member = FALSE;
        }
        FreeSid(administrators);
    }
    facts.administratorsEnabled = member != FALSE;
    return hasAdministratorRights(facts);
}

std::string pythonChangeableAt(const std::string& python) {
    std::wstring wide;
    std::wstring resolved;
    if (!widePath(python, wide) || !finalPath(wide, resolved)) {
        return python;
    }
    const std::string path = narrowText(resolved.data(), resolved.size());
    std::vector<CheckedObject> objects;
    objects.push_back({path, readSecurity(resolved)});
    const std::vector<std::string> folders = foldersAbove(path);
    if (folders.empty()) {
        return shownPath(path);
    }
    for (const std::string& folder : folders) {
        std::wstring wideFolder;
        if (!widePath(folder, wideFolder)) {
            return shownPath(folder);
        }
        objects.push_back({folder, readSecurity(wideFolder)});
    }
    return shownPath(firstChangeable(objects));
}
