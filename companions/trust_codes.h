#pragma once

#include <cstdint>
#include <string>

// Sorts a WinVerifyTrust result for a file that carries a signature into the status that card
// reports: "VALID" (0), "INVALID" (the signed hash does not match the file, or the signature
// cannot be decoded) or "UNTRUSTED" (every other answer: unknown root, expired, revoked,
// distrusted or wrong usage; a signer that proves nothing either way).
std::string classifyTrustCode(std::uint32_t code);
