#pragma once

#include <cstdint>
#include <string>

// How card reads one answer of the Windows trust check (WinVerifyTrust, or a code that it hands
// on through GetLastError).
enum class TrustVerdict {
    Valid,              // the signature verifies and chains to a trusted root
    Invalid,            // the signature or the hash it signs is broken, or a certificate of
                        // the chain is revoked
    Untrusted,          // the signature is intact but its signer is not trusted here
    Unsigned,           // there is no signature to verify
    RevocationUnknown,  // everything else held, but revocation could not be determined
    Unknown,            // a code this table does not expect (a local failure, a new code)
};

// Sorts one code by its meaning as Microsoft documents it. Codes outside the table are Unknown.
TrustVerdict classifyTrustCode(std::uint32_t code);

// The name of a code that classifyTrustCode knows ("TRUST_E_BAD_DIGEST"), or "" for others.
const char* trustCodeName(std::uint32_t code);

// One answer: the verdict and the code that decided it.
struct TrustFinding {
    TrustVerdict verdict = TrustVerdict::Unknown;
    std::uint32_t code = 0;
};

// Reads what one WinVerifyTrust call returned (`result`) together with GetLastError() taken
// right after it (`lastError`). TRUST_E_NOSIGNATURE alone does not tell "not signed" from "a
// signature that cannot be read": the last error does. It says "not signed" when it is itself
// TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN or TRUST_E_PROVIDER_UNKNOWN; any other
// known code decides in its place, and an unknown one gives Unknown.
TrustFinding readTrustResult(std::uint32_t result, std::uint32_t lastError);

// The status word card prints for a verdict: "VALID", "INVALID", "UNTRUSTED", "UNSIGNED" or
// "UNKNOWN" (RevocationUnknown included: it is never a final answer, see card_report.h).
std::string statusWord(TrustVerdict verdict);
