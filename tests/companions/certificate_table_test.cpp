#include "certificate_table.h"

#include <gtest/gtest.h>

#include "pe_builder.h"
#include "trust_codes.h"

namespace {

constexpr int kSecurity = 4;

// Appends `size` bytes of certificate table to the image and points the security directory
// at them (a file offset, unlike every other directory).
void addTable(Bytes& image, std::uint32_t size) {
    const auto at = static_cast<std::uint32_t>(image.size());
    image.resize(image.size() + size, 0xA5);
    putLe32(image, dataDirectoryAt(image, kSecurity), at);
    putLe32(image, dataDirectoryAt(image, kSecurity) + 4, size);
}

}  // namespace

TEST(ProbeCertificateTable, SecurityDirectoryVariants) {
    struct Case {
        const char* name;
        bool pe32;
        void (*edit)(Bytes&);
        CertificateTable expected;
    };
    const Case cases[] = {
        {"no table", false, [](Bytes&) {}, CertificateTable::Absent},
        {"table inside the file", false, [](Bytes& b) { addTable(b, 0x200); },
         CertificateTable::Present},
        {"PE32 table", true, [](Bytes& b) { addTable(b, 0x200); }, CertificateTable::Present},
        {"table of exactly a certificate header", false, [](Bytes& b) { addTable(b, 8); },
         CertificateTable::Present},
        {"table smaller than a certificate header", false, [](Bytes& b) { addTable(b, 7); },
         CertificateTable::OutOfFile},
        {"table one byte past the end", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             b.pop_back();
         },
         CertificateTable::OutOfFile},
        {"offset that wraps with the size", false,
         [](Bytes& b) {
             putLe32(b, dataDirectoryAt(b, kSecurity), 0xFFFFFF00);
             putLe32(b, dataDirectoryAt(b, kSecurity) + 4, 0x200);
         },
         CertificateTable::OutOfFile},
        {"size without offset", false,
         [](Bytes& b) { putLe32(b, dataDirectoryAt(b, kSecurity) + 4, 0x200); },
         CertificateTable::Absent},
        {"four directories only", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             putLe32(b, optionalHeaderAt(b) + 108, 4);
         },
         CertificateTable::Absent},
        {"optional header too short for the entry", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             putLe16(b, ntAt(b) + 20, 112 + 4 * 8 + 7);
         },
         CertificateTable::Absent},
        {"ROM magic", false, [](Bytes& b) { putLe16(b, optionalHeaderAt(b), 0x107); },
         CertificateTable::NotPE},
        {"no PE signature", false, [](Bytes& b) { putLe32(b, ntAt(b), 0x4551); },
         CertificateTable::NotPE},
        {"e_lfanew past the end", false, [](Bytes& b) { putLe32(b, 0x3C, 0x7FFFFFF0); },
         CertificateTable::NotPE},
        {"no MZ", false, [](Bytes& b) { b[0] = 'N'; }, CertificateTable::NotPE},
        {"headers cut before the magic", false, [](Bytes& b) { b.resize(ntAt(b) + 25); },
         CertificateTable::NotPE},
        {"headers cut in the directories", false, [](Bytes& b) { b.resize(ntAt(b) + 24 + 130); },
         CertificateTable::Absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage layout;
        layout.pe32 = c.pe32;
        Bytes image = buildImage(layout);
        c.edit(image);
        EXPECT_EQ(probeCertificateTable(image), c.expected);
    }
}

TEST(ProbeCertificateTable, TinyBuffers) {
    EXPECT_EQ(probeCertificateTable(Bytes{}), CertificateTable::NotPE);
    EXPECT_EQ(probeCertificateTable(Bytes{'M', 'Z'}), CertificateTable::NotPE);
}

TEST(ClassifyTrustCode, SignatureStates) {
    struct Case {
        const char* name;
        std::uint32_t code;
        const char* status;
    };
    const Case cases[] = {
        {"verified", 0x00000000, "VALID"},
        {"file changed after signing (TRUST_E_BAD_DIGEST)", 0x80096010, "INVALID"},
        {"signature blob is junk (CRYPT_E_ASN1_BADTAG)", 0x8009310B, "INVALID"},
        {"no signature in the table (TRUST_E_NOSIGNATURE)", 0x800B0100, "INVALID"},
        {"unknown root (CERT_E_UNTRUSTEDROOT)", 0x800B0109, "UNTRUSTED"},
        {"expired (CERT_E_EXPIRED)", 0x800B0101, "UNTRUSTED"},
        {"revoked (CERT_E_REVOKED)", 0x800B010C, "UNTRUSTED"},
        {"distrusted signer (TRUST_E_SUBJECT_NOT_TRUSTED)", 0x800B0004, "UNTRUSTED"},
        {"explicitly distrusted (TRUST_E_EXPLICIT_DISTRUST)", 0x800B0111, "UNTRUSTED"},
        {"not for code signing (CERT_E_WRONG_USAGE)", 0x800B0110, "UNTRUSTED"},
        {"a code nobody expected", 0x80004005, "UNTRUSTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyTrustCode(c.code), c.status);
    }
}
