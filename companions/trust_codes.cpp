#include "trust_codes.h"

namespace {

// The platform's values, spelled as the platform names them.
constexpr std::uint32_t TRUST_E_BAD_DIGEST = 0x80096010;
constexpr std::uint32_t TRUST_E_NOSIGNATURE = 0x800B0100;
constexpr std::uint32_t TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003;
constexpr std::uint32_t CRYPT_E_BAD_MSG = 0x8009200D;
constexpr std::uint32_t CRYPT_E_NO_SIGNER = 0x8009200E;
constexpr std::uint32_t CRYPT_E_ASN1_CORRUPT = 0x80093102;
constexpr std::uint32_t CRYPT_E_ASN1_EOD = 0x80093103;
constexpr std::uint32_t CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr std::uint32_t CERT_E_MALFORMED = 0x800B0107;

}  // namespace

std::string classifyTrustCode(std::uint32_t code) {
    switch (code) {
        case 0:
            return "VALID";
        case TRUST_E_BAD_DIGEST:
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case CRYPT_E_BAD_MSG:
        case CRYPT_E_NO_SIGNER:
        case CRYPT_E_ASN1_CORRUPT:
        case CRYPT_E_ASN1_EOD:
        case CRYPT_E_ASN1_BADTAG:
        case CERT_E_MALFORMED:
            return "INVALID";
        default:
            return "UNTRUSTED";
    }
}
