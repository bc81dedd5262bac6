#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Not WIN32_LEAN_AND_MEAN: the trust headers need the CryptoAPI types that the full
// <windows.h> brings in.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The trust headers come after the types they use.
#include <mscat.h>
#include <softpub.h>
#include <wintrust.h>

#include "card_report.h"
#include "certificate_table.h"
#include "entry.h"
#include "file_stream.h"
#include "trust_codes.h"
#include "win_text.h"

namespace {

// The trust calls, from WINTRUST.dll. The DLL is no known DLL, so a static import would be
// searched for beside card.exe first; it is loaded at run time from the system folder only.
struct TrustCalls {
    decltype(&WinVerifyTrust) verify = nullptr;
    decltype(&CryptCATAdminAcquireContext) acquire = nullptr;
    decltype(&CryptCATAdminCalcHashFromFileHandle) calcHash = nullptr;
    decltype(&CryptCATAdminEnumCatalogFromHash) enumCatalog = nullptr;
    decltype(&CryptCATCatalogInfoFromContext) catalogInfo = nullptr;
    decltype(&CryptCATAdminReleaseCatalogContext) releaseCatalog = nullptr;
    decltype(&CryptCATAdminReleaseContext) releaseAdmin = nullptr;
    // Windows 8 and later list SHA-256 hashes; earlier versions SHA-1 only. Null before 8.
    BOOL(WINAPI* acquire2)
    (HCATADMIN*, const GUID*, PCWSTR, PCCERT_STRONG_SIGN_PARA, DWORD) = nullptr;
    BOOL(WINAPI* calcHash2)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD) = nullptr;
};

template <typename Call>
void lookUp(HMODULE module, const char* name, Call& call) {
    call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// False when WINTRUST.dll or one of the calls every Windows version has is missing.
bool loadTrustCalls(TrustCalls& calls) {
    const auto wintrust = static_cast<HMODULE>(loadSystemLibrary(L"wintrust.dll"));
    if (wintrust == nullptr) {
        return false;
    }
    lookUp(wintrust, "WinVerifyTrust", calls.verify);
    lookUp(wintrust, "CryptCATAdminAcquireContext", calls.acquire);
    lookUp(wintrust, "CryptCATAdminCalcHashFromFileHandle", calls.calcHash);
    lookUp(wintrust, "CryptCATAdminEnumCatalogFromHash", calls.enumCatalog);
    lookUp(wintrust, "CryptCATCatalogInfoFromContext", calls.catalogInfo);
    lookUp(wintrust, "CryptCATAdminReleaseCatalogContext", calls.releaseCatalog);
    lookUp(wintrust, "CryptCATAdminReleaseContext", calls.releaseAdmin);
    lookUp(wintrust, "CryptCATAdminAcquireContext2", calls.acquire2);
    lookUp(wintrust, "CryptCATAdminCalcHashFromFileHandle2", calls.calcHash2);
    return calls.verify != nullptr && calls.acquire != nullptr && calls.calcHash != nullptr &&
           calls.enumCatalog != nullptr && calls.catalogInfo != nullptr &&
           calls.releaseCatalog != nullptr && calls.releaseAdmin != nullptr;
}

// One WinVerifyTrust call on `data` (which names the file or the catalog member), with no user
// interface and no network: URL retrieval only from the local cache. With `checkRevocation`
// every certificate of the chain is checked against the cached revocation data.
TrustFinding verifyTrust(const TrustCalls& calls, WINTRUST_DATA& data, bool checkRevocation) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = checkRevocation ? WTD_REVOKE_WHOLECHAIN : WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL |
                       (checkRevocation ? WTD_REVOCATION_CHECK_CHAIN : WTD_REVOCATION_CHECK_NONE);
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.hWVTStateData = nullptr;
    SetLastError(0);
    const LONG result = calls.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Why a TRUST_E_NOSIGNATURE came is in the last error, read before anything else can set it.
    const DWORD lastError = GetLastError();
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    calls.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return readTrustResult(static_cast<std::uint32_t>(result), lastError);
}

// Verifies the signature embedded in the open file.
TrustCheck checkEmbedded(const TrustCalls& calls, HANDLE file, const std::wstring& path) {
    return checkWithRevocation([&calls, file, &path](bool checkRevocation) {
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        WINTRUST_FILE_INFO info{};
        info.cbStruct = sizeof info;
        info.pcwszFilePath = path.c_str();
        info.hFile = file;
        WINTRUST_DATA data{};
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &info;
        return verifyTrust(calls, data, checkRevocation);
    });
}

// Verifies the file as the member of the catalog `info` names; not done when the catalog's
// name cannot be read.
TrustCheck checkMember(const TrustCalls& calls,
                       HCATADMIN admin,
                       HCATINFO info,
                       HANDLE file,
                       const std::wstring& path,
                       std::vector<BYTE>& hash,
                       DWORD hashSize) {
    CATALOG_INFO catalog{};
    catalog.cbStruct = sizeof catalog;
    if (!calls.catalogInfo(info, &catalog, 0)) {
        return TrustCheck{};
    }
    // The member tag is the file's hash in upper-case hex.
    std::wstring tag;
    for (DWORD i = 0; i < hashSize; ++i) {
        wchar_t two[3];
        swprintf(two, 3, L"%02X", hash[i]);
        tag += two;
    }
    return checkWithRevocation([&](bool checkRevocation) {
        WINTRUST_CATALOG_INFO member{};
        member.cbStruct = sizeof member;
        member.pcwszCatalogFilePath = catalog.wszCatalogFile;
        member.pcwszMemberFilePath = path.c_str();
        member.pcwszMemberTag = tag.c_str();
        member.hMemberFile = file;
        member.pbCalculatedFileHash = hash.data();
        member.cbCalculatedFileHash = hashSize;
        member.hCatAdmin = admin;
        WINTRUST_DATA data{};
        data.dwUnionChoice = WTD_CHOICE_CATALOG;
        data.pCatalog = &member;
        return verifyTrust(calls, data, checkRevocation);
    });
}

// Looks the file's hash up in the system catalogs, where Windows keeps the signatures of its
// own files, and verifies the catalogs that list it, one after the other, until one verifies
// (see firstVerifiedCatalog). The check is done only when a catalog lists the file.
TrustCheck checkCatalog(const TrustCalls& calls, HANDLE file, const std::wstring& path) {
    TrustCheck check;
    for (int attempt = 0; attempt < 2 && !check.done; ++attempt) {
        const bool sha256 = attempt == 0;
        if (sha256 && (calls.acquire2 == nullptr || calls.calcHash2 == nullptr)) {
            continue;
        }
        HCATADMIN admin = nullptr;
        const BOOL acquired =
            sha256 ? calls.acquire2(&admin, nullptr, BCRYPT_SHA256_ALGORITHM, nullptr, 0)
                   : calls.acquire(&admin, nullptr, 0);
        if (!acquired) {
            continue;
        }
        std::vector<BYTE> hash(64);
        auto hashSize = static_cast<DWORD>(hash.size());
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        const BOOL hashed = sha256 ? calls.calcHash2(admin, file, &hashSize, hash.data(), 0)
                                   : calls.calcHash(file, &hashSize, hash.data(), 0);
        if (hashed && hashSize <= hash.size()) {
            // Each call with the previous context continues the enumeration and frees that
            // context; a context still held when the search stops early is released here.
            HCATINFO previous = nullptr;
            bool started = false;
            check = firstVerifiedCatalog([&](TrustCheck& next) {
                HCATINFO info = calls.enumCatalog(admin, hash.data(), hashSize, 0,
                                                  started ? &previous : nullptr);
                started = true;
                previous = info;
                if (info == nullptr) {
                    return false;
                }
                next = checkMember(calls, admin, info, file, path, hash, hashSize);
                return true;
            });
            if (previous != nullptr) {
                calls.releaseCatalog(admin, previous, 0);
            }
        }
        calls.releaseAdmin(admin, 0);
    }
    return check;
}

// Opens the file, probes its certificate table from the headers alone and runs the checks.
CardStatus checkFile(const std::string& path) {
    InputFile input;
    std::wstring name;
    // An empty file has nothing to check, as a file that cannot be read.
    if (!openInputFile(path, ReadPattern::Positioned, input) || input.size == 0 ||
        !widePath(path, name)) {
        return unreadableStatus("FILE_READ_FAILED");
    }
    // Positioned reads of the headers and the table only, so a file of any size is probed
    // without being read; a read error is never taken for a short file.
    const CertificateTable table = probeCertificateTable(readerFor(input), input.size);
    if (input.failed) {
        return unreadableStatus("FILE_READ_FAILED");
    }
    TrustCalls calls;
    if (!loadTrustCalls(calls)) {
        return unreadableStatus("WINTRUST_UNAVAILABLE");
    }
    // The checks get the handle that was probed, so they judge the same file.
    const auto file = reinterpret_cast<HANDLE>(input.handle);
    TrustCheck embedded;
    if (table == CertificateTable::Present) {
        embedded = checkEmbedded(calls, file, name);
    }
    TrustCheck catalog;
    if (!embedded.done || embedded.finding.verdict != TrustVerdict::Valid) {
        catalog = checkCatalog(calls, file, name);
    }
    return decideCardStatus(table, embedded, catalog);
}

}  // namespace

// card "<path>": the Authenticode status of one file, embedded or from a system catalog.
int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        printText(formatCardReport(false, "", unreadableStatus("No target supplied.")));
        return 1;
    }
    printText(formatCardReport(true, args[1], checkFile(args[1])));
    return 0;
}
