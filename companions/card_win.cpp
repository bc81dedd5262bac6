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

// One WinVerifyTrust call on `data` (which names the file or the catalog member), with no user
// interface and no network: URL retrieval only from the local cache. With `checkRevocation`
// every certificate of the chain is checked against the cached revocation data.
TrustFinding verifyTrust(WINTRUST_DATA& data, bool checkRevocation) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = checkRevocation ? WTD_REVOKE_WHOLECHAIN : WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL |
                       (checkRevocation ? WTD_REVOCATION_CHECK_CHAIN : WTD_REVOCATION_CHECK_NONE);
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.hWVTStateData = nullptr;
    SetLastError(0);
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Why a TRUST_E_NOSIGNATURE came is in the last error, read before anything else can set it.
    const DWORD lastError = GetLastError();
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return readTrustResult(static_cast<std::uint32_t>(result), lastError);
}

// Verifies the signature embedded in the open file.
TrustCheck checkEmbedded(HANDLE file, const std::wstring& path) {
    return checkWithRevocation([file, &path](bool checkRevocation) {
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        WINTRUST_FILE_INFO info{};
        info.cbStruct = sizeof info;
        info.pcwszFilePath = path.c_str();
        info.hFile = file;
        WINTRUST_DATA data{};
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &info;
        return verifyTrust(data, checkRevocation);
    });
}

using AcquireContext2 =
    BOOL(WINAPI*)(HCATADMIN*, const GUID*, PCWSTR, PCCERT_STRONG_SIGN_PARA, DWORD);
using CalcHash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);

// Looks the file's hash up in the system catalogs, where Windows keeps the signatures of its
// own files, and verifies the catalog that lists it. The check is done (`done`) only when a
// catalog lists the file.
TrustCheck checkCatalog(HANDLE file, const std::wstring& path) {
    TrustCheck check;
    // Windows 8 and later list SHA-256 hashes; earlier versions SHA-1 only. The newer calls
    // are looked up at run time so the program still starts on Vista and 7.
    const HMODULE wintrust = GetModuleHandleW(L"wintrust.dll");
    auto acquire2 = reinterpret_cast<AcquireContext2>(
        reinterpret_cast<void*>(GetProcAddress(wintrust, "CryptCATAdminAcquireContext2")));
    auto calc2 = reinterpret_cast<CalcHash2>(
        reinterpret_cast<void*>(GetProcAddress(wintrust, "CryptCATAdminCalcHashFromFileHandle2")));

    for (int attempt = 0; attempt < 2 && !check.done; ++attempt) {
        const bool sha256 = attempt == 0;
        if (sha256 && (acquire2 == nullptr || calc2 == nullptr)) {
            continue;
        }
        HCATADMIN admin = nullptr;
        const BOOL acquired = sha256
                                  ? acquire2(&admin, nullptr, BCRYPT_SHA256_ALGORITHM, nullptr, 0)
                                  : CryptCATAdminAcquireContext(&admin, nullptr, 0);
        if (!acquired) {
            continue;
        }
        std::vector<BYTE> hash(64);
        auto hashSize = static_cast<DWORD>(hash.size());
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        const BOOL hashed =
            sha256 ? calc2(admin, file, &hashSize, hash.data(), 0)
                   : CryptCATAdminCalcHashFromFileHandle(file, &hashSize, hash.data(), 0);
        if (hashed && hashSize <= hash.size()) {
            HCATINFO info =
                CryptCATAdminEnumCatalogFromHash(admin, hash.data(), hashSize, 0, nullptr);
            if (info != nullptr) {
                CATALOG_INFO catalog{};
                catalog.cbStruct = sizeof catalog;
                if (CryptCATCatalogInfoFromContext(info, &catalog, 0)) {
                    // The member tag is the file's hash in upper-case hex.
                    std::wstring tag;
                    for (DWORD i = 0; i < hashSize; ++i) {
                        wchar_t two[3];
                        swprintf(two, 3, L"%02X", hash[i]);
                        tag += two;
                    }
                    check = checkWithRevocation([&](bool checkRevocation) {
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
                        return verifyTrust(data, checkRevocation);
                    });
                }
                CryptCATAdminReleaseCatalogContext(admin, info, 0);
            }
        }
        CryptCATAdminReleaseContext(admin, 0);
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
    // The checks get the handle that was probed, so they judge the same file.
    const auto file = reinterpret_cast<HANDLE>(input.handle);
    TrustCheck embedded;
    if (table == CertificateTable::Present) {
        embedded = checkEmbedded(file, name);
    }
    TrustCheck catalog;
    if (!embedded.done || embedded.finding.verdict != TrustVerdict::Valid) {
        catalog = checkCatalog(file, name);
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
