#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Not WIN32_LEAN_AND_MEAN: the certificate store calls live in the CryptoAPI part of it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "entry.h"

// cert_store_add STORE CERT.der: adds a certificate to the current user's system store STORE
// ("Root"), so the signature test can trust or distrust its throwaway signer.
int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        std::printf("usage: cert_store_add STORE CERT.der\n");
        return 2;
    }
    std::ifstream in(args[2], std::ios::binary);
    const std::vector<char> der{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    if (der.empty()) {
        std::printf("cannot read %s\n", args[2].c_str());
        return 1;
    }
    const std::wstring store(args[1].begin(), args[1].end());
    HCERTSTORE handle = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER, store.c_str());
    if (handle == nullptr) {
        std::printf("cannot open store %s\n", args[1].c_str());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(
        handle, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(handle, 0);
    std::printf("%s\n", added ? "added" : "not added");
    return added ? 0 : 1;
}
