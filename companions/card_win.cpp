#include <cstdint>
#include <cstdio>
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

#include "certificate_table.h"
#include "entry.h"
#include "read_file.h"
#include "trust_codes.h"

namespace {

std::wstring toWide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
    return out;
}

std::string hex32(LONG code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

struct TrustResult {
    std::string status;  // VALID, UNTRUSTED or INVALID
    LONG code = 0;
};

TrustResult classify(LONG code) {
    TrustResult r;
    r.code = code;
    r.status = classifyTrustCode(static_cast<std::uint32_t>(code));
    return r;
}

// Verifies the signature embedded in the file. No user interface, no revocation check and no
// URL retrieval, so the answer never waits on the network.
LONG verifyEmbedded(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    const LONG code = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return code;
}

using AcquireContext2 =
    BOOL(WINAPI*)(HCATADMIN*, const GUID*, PCWSTR, PCCERT_STRONG_SIGN_PARA, DWORD);
using CalcHash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);

// Looks the file's hash up in the system catalogs, where Windows keeps the signatures of its
// own files, and verifies the catalog that lists it. True when a catalog lists the file; `code`
// is then the catalog's verification result.
bool verifyInCatalog(const std::wstring& path, LONG& code) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Windows 8 and later list SHA-256 hashes; earlier versions SHA-1 only. The newer calls
    // are looked up at run time so the program still starts on Vista and 7.
    const HMODULE wintrust = GetModuleHandleW(L"wintrust.dll");
    auto acquire2 = reinterpret_cast<AcquireContext2>(
        reinterpret_cast<void*>(GetProcAddress(wintrust, "CryptCATAdminAcquireContext2")));
    auto calc2 = reinterpret_cast<CalcHash2>(
        reinterpret_cast<void*>(GetProcAddress(wintrust, "CryptCATAdminCalcHashFromFileHandle2")));

    bool listed = false;
    for (int attempt = 0; attempt < 2 && !listed; ++attempt) {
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
                    WINTRUST_CATALOG_INFO member{};
                    member.cbStruct = sizeof member;
                    member.pcwszCatalogFilePath = catalog.wszCatalogFile;
                    member.pcwszMemberFilePath = path.c_str();
                    member.pcwszMemberTag = tag.c_str();
                    member.hMemberFile = file;
                    member.pbCalculatedFileHash = hash.data();
                    member.cbCalculatedFileHash = hashSize;
                    member.hCatAdmin = admin;

                    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
                    WINTRUST_DATA data{};
                    data.cbStruct = sizeof data;
                    data.dwUIChoice = WTD_UI_NONE;
                    data.fdwRevocationChecks = WTD_REVOKE_NONE;
                    data.dwUnionChoice = WTD_CHOICE_CATALOG;
                    data.pCatalog = &member;
                    data.dwStateAction = WTD_STATEACTION_VERIFY;
                    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
                    code = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
                    data.dwStateAction = WTD_STATEACTION_CLOSE;
                    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
                    listed = true;
                }
                CryptCATAdminReleaseCatalogContext(admin, info, 0);
            }
        }
        CryptCATAdminReleaseContext(admin, 0);
    }
    CloseHandle(file);
    return listed;
}

void report(const std::string& status, const std::string& source, const std::string& detail) {
    printText("SIGNATURE_STATUS=" + status + "\n");
    printText("SOURCE=" + source + "\n");
    printText("DETAIL=" + detail + "\n");
    printText("FILE_MODIFIED=NO\n");
}

}  // namespace

// card "<path>": the Authenticode status of one file, embedded or from a system catalog.
int runProgram(const std::vector<std::string>& args) {
    printText("CARD\n----------------------------\n");
    if (args.size() < 2) {
        report("UNKNOWN", "NONE", "No target supplied.");
        return 1;
    }
    const std::string& path = args[1];
    printText("Target: " + path + "\n");
    Bytes image;
    if (!readFile(path, image)) {
        report("UNKNOWN", "NONE", "FILE_READ_FAILED");
        return 0;
    }
    const std::wstring widePath = toWide(path);
    const CertificateTable table = probeCertificateTable(image);

    TrustResult embedded;
    if (table == CertificateTable::OutOfFile) {
        embedded.status = "INVALID";
    } else if (table == CertificateTable::Present) {
        embedded = classify(verifyEmbedded(widePath));
    }
    if (embedded.status == "VALID") {
        report("VALID", "EMBEDDED", hex32(embedded.code));
        return 0;
    }
    LONG catalogCode = 0;
    if (verifyInCatalog(widePath, catalogCode)) {
        const TrustResult catalog = classify(catalogCode);
        if (catalog.status == "VALID" || embedded.status.empty()) {
            report(catalog.status, "CATALOG", hex32(catalog.code));
            return 0;
        }
    }
    if (table == CertificateTable::OutOfFile) {
        report("INVALID", "EMBEDDED", "CERTIFICATE_TABLE_OUTSIDE_FILE");
    } else if (!embedded.status.empty()) {
        report(embedded.status, "EMBEDDED", hex32(embedded.code));
    } else {
        report("UNSIGNED", "NONE",
               table == CertificateTable::NotPE ? "NOT_A_PE_FILE" : "NO_CERTIFICATE_TABLE");
    }
    return 0;
}
