#pragma once

#include <functional>
#include <string>

#include "certificate_table.h"
#include "trust_codes.h"

// One trust check of the file: its embedded signature, or the system catalog that lists it.
struct TrustCheck {
    bool done = false;  // the check ran (a table to verify; a catalog that lists the file)
    TrustFinding finding;
    // False when the revocation data was not in the local cache: `finding` is then the answer
    // of the same check made again without revocation.
    bool revocationKnown = true;
};

// Runs one trust check with revocation checked over the whole chain from the local cache
// (`verify(true)`). When that cannot determine revocation (the data is not in the cache and
// card never goes to the network), the check runs again without revocation (`verify(false)`)
// and its answer counts, marked revocationKnown = false: most machines hold no cached
// revocation data for most publishers, and a good signature must not become unusable for
// that. A revocation found in the cache still makes the signature INVALID.
TrustCheck checkWithRevocation(const std::function<TrustFinding(bool checkRevocation)>& verify);

// The catalog check when the file's hash may be listed in several catalogs (one per driver or
// update package that ships the same file). `checkNextCatalog` checks the next catalog that lists
// the file and returns false when none is left (a check not done: that catalog could not be
// read). The first catalog that verifies (Valid) ends the search and stands; when none does, the
// first check done stands. Not done when no catalog could be checked.
TrustCheck firstVerifiedCatalog(const std::function<bool(TrustCheck& check)>& checkNextCatalog);

// card's answer and the lines that explain it.
struct CardStatus {
    std::string status;      // "VALID", "UNTRUSTED", "INVALID", "UNSIGNED" or "UNKNOWN"
    std::string source;      // "EMBEDDED", "CATALOG" or "NONE"
    std::string detail;      // the deciding code with its name, or one word
    std::string revocation;  // "CHECKED_FROM_CACHE", "NOT_IN_CACHE" or "NOT_CHECKED"
};

// The final answer from the certificate table's state, the check of the embedded signature
// (made only for a whole table inside the file) and the catalog check (made when the embedded one
// is not VALID). A catalog that lists the file and verifies wins: the catalog vouches for
// exactly these bytes, and Windows signs its own files that way. Otherwise the embedded
// signature's answer stands, then the catalog's, then what the table says: a table outside
// the file or a damaged one is INVALID, no table UNSIGNED.
CardStatus decideCardStatus(CertificateTable table,
                            const TrustCheck& embedded,
                            const TrustCheck& catalog);

// The answer for a file that could not be read: UNKNOWN with `detail` ("FILE_READ_FAILED").
CardStatus unreadableStatus(const std::string& detail);

// card's report: a heading, the target path (quoted, control bytes replaced by '?', so it can
// never form a line of its own), the SIGNATURE_STATUS= line and the lines for the reader.
// Without a path (`hasPath` false) there is no target line.
std::string formatCardReport(bool hasPath, const std::string& path, const CardStatus& status);
