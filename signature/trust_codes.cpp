#include "trust_codes.h"

namespace {

struct KnownCode {
    std::uint32_t code;
    const char* name;
    TrustVerdict verdict;
};

// Every code the trust check is expected to give, sorted by what Microsoft's documentation
// (winerror.h and the WinVerifyTrust reference) says it means; the quoted text is the system's
// own message for the code. A code that is not listed is Unknown and is reported with its
// value, so a new or local failure never passes for a verdict on the file.
constexpr KnownCode kKnownCodes[] = {
    // The signature, or the hash that it signs, does not verify: the file or its signature
    // was changed after signing, or the signature was never sound.
    // "The digital signature of the object did not verify."
    {0x80096010, "TRUST_E_BAD_DIGEST", TrustVerdict::Invalid},
    // "The signature of the certificate cannot be verified." A signer signature made with
    // another key than the certificate's, or damaged. (Wine 8 also gives it for intact files
    // signed under some SHA-384/RSA-4096 chains that Windows verifies; the code keeps its
    // Windows meaning here.)
    {0x80096004, "TRUST_E_CERT_SIGNATURE", TrustVerdict::Invalid},
    // "Invalid Signature."
    {0x80090006, "NTE_BAD_SIGNATURE", TrustVerdict::Invalid},
    // "The hash value is not correct." The signed attributes' message digest does not match.
    {0x80091007, "CRYPT_E_HASH_VALUE", TrustVerdict::Invalid},
    // "One of the counter signatures was invalid." The time stamp is part of the signature
    // blob; a broken one is a broken signature.
    {0x80096003, "TRUST_E_COUNTER_SIGNER", TrustVerdict::Invalid},
    // "The certificate for the signer of the message is invalid or not found." and "Cannot
    // find the original signer.": the signature names a signer it does not carry.
    {0x80096002, "TRUST_E_NO_SIGNER_CERT", TrustVerdict::Invalid},
    {0x8009100E, "CRYPT_E_SIGNER_NOT_FOUND", TrustVerdict::Invalid},
    // The certificate table holds something that is not a well-formed signed message.
    // "Not a cryptographic message or the cryptographic message is not formatted correctly."
    {0x8009200D, "CRYPT_E_BAD_MSG", TrustVerdict::Invalid},
    // "The signed cryptographic message does not have a signer for the specified signer
    // index."
    {0x8009200E, "CRYPT_E_NO_SIGNER", TrustVerdict::Invalid},
    // "Invalid cryptographic message type.", "The cryptographic message type is not
    // expected.", "Unexpected cryptographic message encoding.", "The cryptographic message
    // does not contain an expected authenticated attribute."
    {0x80091004, "CRYPT_E_INVALID_MSG_TYPE", TrustVerdict::Invalid},
    {0x8009200A, "CRYPT_E_UNEXPECTED_MSG_TYPE", TrustVerdict::Invalid},
    {0x80091005, "CRYPT_E_UNEXPECTED_ENCODING", TrustVerdict::Invalid},
    {0x80091006, "CRYPT_E_AUTH_ATTR_MISSING", TrustVerdict::Invalid},
    // "An error occurred during encode or decode operation." and "Error due to problem in
    // ASN.1 decoding process."
    {0x80092002, "CRYPT_E_BAD_ENCODE", TrustVerdict::Invalid},
    {0x800B0006, "DIGSIG_E_DECODE", TrustVerdict::Invalid},
    // The ASN.1 decoder met bytes that are not a valid encoding: "unexpected end of data",
    // "corrupted data", "value too large", "constraint violated", "bad real value", "bad tag
    // value met", "bad choice value", "bad encoding rule", "bad unicode (UTF8)", "bad PDU
    // type", "end of data expected". The decoder's own failures (internal error, out of
    // memory, bad arguments, not implemented) say nothing about the file and stay Unknown.
    {0x80093102, "CRYPT_E_ASN1_EOD", TrustVerdict::Invalid},
    {0x80093103, "CRYPT_E_ASN1_CORRUPT", TrustVerdict::Invalid},
    {0x80093104, "CRYPT_E_ASN1_LARGE", TrustVerdict::Invalid},
    {0x80093105, "CRYPT_E_ASN1_CONSTRAINT", TrustVerdict::Invalid},
    {0x8009310A, "CRYPT_E_ASN1_BADREAL", TrustVerdict::Invalid},
    {0x8009310B, "CRYPT_E_ASN1_BADTAG", TrustVerdict::Invalid},
    {0x8009310C, "CRYPT_E_ASN1_CHOICE", TrustVerdict::Invalid},
    {0x8009310D, "CRYPT_E_ASN1_RULE", TrustVerdict::Invalid},
    {0x8009310E, "CRYPT_E_ASN1_UTF8", TrustVerdict::Invalid},
    {0x80093133, "CRYPT_E_ASN1_PDU_TYPE", TrustVerdict::Invalid},
    {0x80093202, "CRYPT_E_ASN1_NOEOD", TrustVerdict::Invalid},
    // "A certificate is missing or has an empty value for an important field, such as a
    // subject or issuer name."
    {0x800B0108, "CERT_E_MALFORMED", TrustVerdict::Invalid},

    // A revoked certificate: its issuer has withdrawn it, usually because the key was stolen
    // or misused, so the signature proves nothing good. "A certificate was explicitly revoked
    // by its issuer." and "The certificate is revoked."
    {0x800B010C, "CERT_E_REVOKED", TrustVerdict::Invalid},
    {0x80092010, "CRYPT_E_REVOKED", TrustVerdict::Invalid},

    // The signature is intact, but its signer is not one this machine trusts.
    // "A certificate chain processed, but terminated in a root certificate which is not
    // trusted by the trust provider."
    {0x800B0109, "CERT_E_UNTRUSTEDROOT", TrustVerdict::Untrusted},
    // "A certificate chain could not be built to a trusted root authority."
    {0x800B010A, "CERT_E_CHAINING", TrustVerdict::Untrusted},
    // "A parent of a given certificate in fact did not issue that child certificate." A broken
    // chain: the file's own signature may be sound, its signer is just not vouched for.
    {0x800B0107, "CERT_E_ISSUERCHAINING", TrustVerdict::Untrusted},
    // "The certification path terminates with the test root which is not trusted with the
    // current policy settings."
    {0x800B010D, "CERT_E_UNTRUSTEDTESTROOT", TrustVerdict::Untrusted},
    // "A certification chain processed correctly but one of the CA certificates is not
    // trusted by the policy provider."
    {0x800B0112, "CERT_E_UNTRUSTEDCA", TrustVerdict::Untrusted},
    // "A required certificate is not within its validity period when verifying against the
    // current system clock or the timestamp in the signed file."
    {0x800B0101, "CERT_E_EXPIRED", TrustVerdict::Untrusted},
    // "The validity periods of the certification chain do not nest correctly."
    {0x800B0102, "CERT_E_VALIDITYPERIODNESTING", TrustVerdict::Untrusted},
    // Certificates used outside what their issuers allowed: "A certificate that can only be
    // used as an end-entity is being used as a CA or vice versa.", "A path length constraint
    // in the certification chain has been violated.", "A certificate contains an unknown
    // extension that is marked 'critical'.", "A certificate being used for a purpose other
    // than the ones specified by its CA.", "The certificate is not valid for the requested
    // usage.", "The certificate has invalid policy.", "The certificate has an invalid name.
    // The name is not included in the permitted list or is explicitly excluded.", "The basic
    // constraint extension of a certificate has not been observed.", "The certificate does
    // not meet or contain the Authenticode financial extensions."
    {0x800B0103, "CERT_E_ROLE", TrustVerdict::Untrusted},
    {0x800B0104, "CERT_E_PATHLENCONST", TrustVerdict::Untrusted},
    {0x800B0105, "CERT_E_CRITICAL", TrustVerdict::Untrusted},
    {0x800B0106, "CERT_E_PURPOSE", TrustVerdict::Untrusted},
    {0x800B0110, "CERT_E_WRONG_USAGE", TrustVerdict::Untrusted},
    {0x800B0113, "CERT_E_INVALID_POLICY", TrustVerdict::Untrusted},
    {0x800B0114, "CERT_E_INVALID_NAME", TrustVerdict::Untrusted},
    {0x80096019, "TRUST_E_BASIC_CONSTRAINTS", TrustVerdict::Untrusted},
    {0x8009601E, "TRUST_E_FINANCIAL_CRITERIA", TrustVerdict::Untrusted},
    // "The time-stamp signature or certificate could not be verified or is malformed." Most
    // often a time-stamping authority this machine does not trust; a damaged countersignature
    // gives TRUST_E_COUNTER_SIGNER.
    {0x80096005, "TRUST_E_TIME_STAMP", TrustVerdict::Untrusted},
    // Distrusted on purpose: "The certificate was explicitly marked as untrusted by the
    // user.", "The subject is not trusted for the specified action." and "The cryptographic
    // operation failed due to a local security option setting." (the administrator's policy
    // does not let this publisher be trusted).
    {0x800B0111, "TRUST_E_EXPLICIT_DISTRUST", TrustVerdict::Untrusted},
    {0x800B0004, "TRUST_E_SUBJECT_NOT_TRUSTED", TrustVerdict::Untrusted},
    {0x80092026, "CRYPT_E_SECURITY_SETTINGS", TrustVerdict::Untrusted},

    // Revocation could not be determined, here always because the revocation data is not in
    // the local cache and card never goes to the network: "The revocation process could not
    // continue - the certificate(s) could not be checked.", "The revocation function was
    // unable to check revocation because the revocation server was offline.", "The revocation
    // function was unable to check revocation for the certificate." and "No Dll or exported
    // function was found to verify revocation."
    {0x800B010E, "CERT_E_REVOCATION_FAILURE", TrustVerdict::RevocationUnknown},
    {0x80092013, "CRYPT_E_REVOCATION_OFFLINE", TrustVerdict::RevocationUnknown},
    {0x80092012, "CRYPT_E_NO_REVOCATION_CHECK", TrustVerdict::RevocationUnknown},
    {0x80092011, "CRYPT_E_NO_REVOCATION_DLL", TrustVerdict::RevocationUnknown},

    // Nothing to verify: "No signature was present in the subject.", "The form specified for
    // the subject is not one supported or known by the specified trust provider." (a file
    // type without a signature format) and "Unknown trust provider." (no provider handles the
    // file). Microsoft's own sample for WinVerifyTrust reads these three as "not signed".
    {0x800B0100, "TRUST_E_NOSIGNATURE", TrustVerdict::Unsigned},
    {0x800B0003, "TRUST_E_SUBJECT_FORM_UNKNOWN", TrustVerdict::Unsigned},
    {0x800B0001, "TRUST_E_PROVIDER_UNKNOWN", TrustVerdict::Unsigned},
};

constexpr std::uint32_t kNoSignature = 0x800B0100;  // TRUST_E_NOSIGNATURE

const KnownCode* findCode(std::uint32_t code) {
    for (const KnownCode& known : kKnownCodes) {
        if (known.code == code) {
            return &known;
        }
    }
    return nullptr;
}

}  // namespace

TrustVerdict classifyTrustCode(std::uint32_t code) {
    if (code == 0) {
        return TrustVerdict::Valid;
    }
    const KnownCode* known = findCode(code);
    return known == nullptr ? TrustVerdict::Unknown : known->verdict;
}

const char* trustCodeName(std::uint32_t code) {
    if (code == 0) {
        return "ERROR_SUCCESS";
    }
    const KnownCode* known = findCode(code);
    return known == nullptr ? "" : known->name;
}

TrustFinding readTrustResult(std::uint32_t result, std::uint32_t lastError) {
    if (result != kNoSignature) {
        return {classifyTrustCode(result), result};
    }
    // WinVerifyTrust answers TRUST_E_NOSIGNATURE both for a file without a signature and for
    // a signature it could not load; the last error says which.
    const TrustVerdict reason =
        lastError == 0 ? TrustVerdict::Unknown : classifyTrustCode(lastError);
    switch (reason) {
        case TrustVerdict::Unsigned:
        case TrustVerdict::Invalid:
        case TrustVerdict::Untrusted:
        case TrustVerdict::RevocationUnknown:
            return {reason, lastError};
        default:
            return {TrustVerdict::Unknown, lastError == 0 ? result : lastError};
    }
}

std::string statusWord(TrustVerdict verdict) {
    switch (verdict) {
        case TrustVerdict::Valid:
            return "VALID";
        case TrustVerdict::Invalid:
            return "INVALID";
        case TrustVerdict::Untrusted:
            return "UNTRUSTED";
        case TrustVerdict::Unsigned:
            return "UNSIGNED";
        default:
            return "UNKNOWN";
    }
}
