/*
 * Checks how the answer of a Windows signature check becomes the printed card. The tests follow
 * the stages in order: a raw code is classified, read together with the last error, repeated
 * without revocation when needed, looked up across catalogs, combined with the state of the file's
 * certificate table, and finally formatted. No real file or certificate is used; the checks that
 * would ask Windows are passed in as callbacks that replay listed answers and record how often
 * they were called.
 */
#include "card_report.h"

#include <gtest/gtest.h>

#include <vector>

#include "trust_codes.h"

namespace {

// The codes by the names Microsoft gives them, so each row below reads as the documented case.
constexpr std::uint32_t TRUST_E_NOSIGNATURE = 0x800B0100;
constexpr std::uint32_t TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003;
constexpr std::uint32_t TRUST_E_PROVIDER_UNKNOWN = 0x800B0001;
constexpr std::uint32_t TRUST_E_BAD_DIGEST = 0x80096010;
constexpr std::uint32_t CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr std::uint32_t CERT_E_UNTRUSTEDROOT = 0x800B0109;
constexpr std::uint32_t CERT_E_REVOKED = 0x800B010C;
constexpr std::uint32_t CERT_E_REVOCATION_FAILURE = 0x800B010E;
constexpr std::uint32_t CRYPT_E_REVOCATION_OFFLINE = 0x80092013;
constexpr std::uint32_t CRYPT_E_NO_REVOCATION_CHECK = 0x80092012;
// A Win32 error becomes an HRESULT by putting it in the low 16 bits under 0x8007, so 32, which is
// 0x20, gives 0x80070020.
constexpr std::uint32_t kSharingViolation = 0x80070020;  // HRESULT_FROM_WIN32(32)

// Turns a verdict into text so that a failed comparison prints a readable name instead of a bare
// number. The switch has no default, which lets a compiler warn when a new enumerator is not
// handled here.
const char* word(TrustVerdict v) {
    switch (v) {
        case TrustVerdict::Valid:
            return "Valid";
        case TrustVerdict::Invalid:
            return "Invalid";
        case TrustVerdict::Untrusted:
            return "Untrusted";
        case TrustVerdict::Unsigned:
            return "Unsigned";
        case TrustVerdict::RevocationUnknown:
            return "RevocationUnknown";
        case TrustVerdict::Unknown:
            return "Unknown";
    }
    // Reached only for a value outside the listed enumerators; it also gives the function a result
    // on every path.
    return "?";
}

}  // namespace

// Each expected answer follows the code's documented meaning: a signature or hash that does not
// verify, or a revoked certificate, is Invalid; an intact signature from a signer not trusted
// here is Untrusted; nothing to verify is Unsigned; a revocation state that could not be read
// is not an answer; a local failure or a code nobody expects is Unknown.
TEST(ClassifyTrustCode, DocumentedMeanings) {
    struct Case {
        const char* name;
        std::uint32_t code;
        TrustVerdict expected;
    };
    // The codes are written as numbers and not through the constants above, so a wrong constant
    // cannot hide behind itself. The rows near the end guard the fallback: a general failure, an
    // absent file or a value such as 1 that is no failure HRESULT must give Unknown and not count
    // as a statement about the signature.
    const Case cases[] = {
        {"verified (ERROR_SUCCESS)", 0x00000000, TrustVerdict::Valid},
        {"file changed after signing (TRUST_E_BAD_DIGEST)", 0x80096010, TrustVerdict::Invalid},
        // Windows' meaning. Wine 8 also gives this code for intact files signed under some
        // SHA-384/RSA-4096 chains that Windows verifies: that answer is Wine's, and
        // bench_verdicts.sh checks such files with osslsigncode.
        {"signer signature does not verify (TRUST_E_CERT_SIGNATURE)", 0x80096004,
         TrustVerdict::Invalid},
        {"invalid signature (NTE_BAD_SIGNATURE)", 0x80090006, TrustVerdict::Invalid},
        {"message digest differs (CRYPT_E_HASH_VALUE)", 0x80091007, TrustVerdict::Invalid},
        {"broken time stamp (TRUST_E_COUNTER_SIGNER)", 0x80096003, TrustVerdict::Invalid},
        {"signer certificate missing (TRUST_E_NO_SIGNER_CERT)", 0x80096002, TrustVerdict::Invalid},
        {"not a signed message (CRYPT_E_BAD_MSG)", 0x8009200D, TrustVerdict::Invalid},
        {"blob is junk (CRYPT_E_ASN1_BADTAG)", 0x8009310B, TrustVerdict::Invalid},
        {"blob cut short (CRYPT_E_ASN1_EOD)", 0x80093102, TrustVerdict::Invalid},
        {"corrupted encoding (CRYPT_E_ASN1_CORRUPT)", 0x80093103, TrustVerdict::Invalid},
        {"certificate lacks its names (CERT_E_MALFORMED)", 0x800B0108, TrustVerdict::Invalid},
        {"revoked by its issuer (CERT_E_REVOKED)", 0x800B010C, TrustVerdict::Invalid},
        {"revoked (CRYPT_E_REVOKED)", 0x80092010, TrustVerdict::Invalid},
        {"unknown root (CERT_E_UNTRUSTEDROOT)", 0x800B0109, TrustVerdict::Untrusted},
        {"no chain to a trusted root (CERT_E_CHAINING)", 0x800B010A, TrustVerdict::Untrusted},
        {"parent did not issue the child (CERT_E_ISSUERCHAINING)", 0x800B0107,
         TrustVerdict::Untrusted},
        {"expired (CERT_E_EXPIRED)", 0x800B0101, TrustVerdict::Untrusted},
        {"explicitly distrusted (TRUST_E_EXPLICIT_DISTRUST)", 0x800B0111, TrustVerdict::Untrusted},
        {"distrusted for the action (TRUST_E_SUBJECT_NOT_TRUSTED)", 0x800B0004,
         TrustVerdict::Untrusted},
        {"not for code signing (CERT_E_WRONG_USAGE)", 0x800B0110, TrustVerdict::Untrusted},
        {"test root (CERT_E_UNTRUSTEDTESTROOT)", 0x800B010D, TrustVerdict::Untrusted},
        {"admin policy (CRYPT_E_SECURITY_SETTINGS)", 0x80092026, TrustVerdict::Untrusted},
        {"revocation server offline (CRYPT_E_REVOCATION_OFFLINE)", 0x80092013,
         TrustVerdict::RevocationUnknown},
        {"revocation not checkable (CRYPT_E_NO_REVOCATION_CHECK)", 0x80092012,
         TrustVerdict::RevocationUnknown},
        {"revocation could not continue (CERT_E_REVOCATION_FAILURE)", 0x800B010E,
         TrustVerdict::RevocationUnknown},
        {"no signature (TRUST_E_NOSIGNATURE)", 0x800B0100, TrustVerdict::Unsigned},
        {"file type without signatures (TRUST_E_SUBJECT_FORM_UNKNOWN)", 0x800B0003,
         TrustVerdict::Unsigned},
        {"no provider (TRUST_E_PROVIDER_UNKNOWN)", 0x800B0001, TrustVerdict::Unsigned},
        {"unspecified failure (E_FAIL)", 0x80004005, TrustVerdict::Unknown},
        {"file not found (HRESULT of ERROR_FILE_NOT_FOUND)", 0x80070002, TrustVerdict::Unknown},
        {"decoder out of memory (CRYPT_E_ASN1_MEMORY)", 0x80093106, TrustVerdict::Unknown},
        {"bad hash handle (NTE_BAD_HASH)", 0x80090002, TrustVerdict::Unknown},
        {"not an HRESULT at all", 0x00000001, TrustVerdict::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the text of the names, not the pointers, so the result does not depend on how
        // literals are stored.
        EXPECT_STREQ(word(classifyTrustCode(c.code)), word(c.expected));
    }
}

// TRUST_E_NOSIGNATURE is read with the last error, as Microsoft's WinVerifyTrust sample does.
TEST(ReadTrustResult, NoSignatureIsReadWithTheLastError) {
    // result is what the check returned and lastError what was set beside it; code is the one the
    // finding must carry on into the report, which can be either of the two.
    struct Case {
        const char* name;
        std::uint32_t result;
        std::uint32_t lastError;
        TrustVerdict expected;
        std::uint32_t code;
    };
    // With TRUST_E_NOSIGNATURE, a nonzero last error takes over both verdict and code: a locked
    // file gives 0x80070020 and Unknown, not Unsigned. With a last error of 0 the code stays
    // 0x800B0100, but the verdict is Unknown, since nothing confirms that a signature is absent.
    // For other results the last error is ignored, even when it says there is no signature.
    const Case cases[] = {
        {"verified", 0, 0, TrustVerdict::Valid, 0},
        {"not signed", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, TrustVerdict::Unsigned,
         TRUST_E_NOSIGNATURE},
        {"file type without signatures", TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN,
         TrustVerdict::Unsigned, TRUST_E_SUBJECT_FORM_UNKNOWN},
        {"no provider", TRUST_E_NOSIGNATURE, TRUST_E_PROVIDER_UNKNOWN, TrustVerdict::Unsigned,
         TRUST_E_PROVIDER_UNKNOWN},
        {"signature that does not decode", TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG,
         TrustVerdict::Invalid, CRYPT_E_ASN1_BADTAG},
        {"file locked while checked", TRUST_E_NOSIGNATURE, kSharingViolation, TrustVerdict::Unknown,
         kSharingViolation},
        {"no reason given", TRUST_E_NOSIGNATURE, 0, TrustVerdict::Unknown, TRUST_E_NOSIGNATURE},
        {"other results ignore the last error", TRUST_E_BAD_DIGEST, TRUST_E_NOSIGNATURE,
         TrustVerdict::Invalid, TRUST_E_BAD_DIGEST},
        {"unknown root", CERT_E_UNTRUSTEDROOT, 0, TrustVerdict::Untrusted, CERT_E_UNTRUSTEDROOT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrustFinding f = readTrustResult(c.result, c.lastError);
        EXPECT_STREQ(word(f.verdict), word(c.expected));
        EXPECT_EQ(f.code, c.code);
    }
}

// The check runs with revocation from the cache first; only a revocation state it could not
// read makes it run again without revocation.
TEST(CheckWithRevocation, FallsBackOnlyWhenRevocationIsUnknown) {
    // The number of answers is also the number of calls expected: one when the first answer
    // settles the matter, two when revocation could not be read.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> answers;  // what each call returns, in order
        const char* status;
        bool revocationKnown;
    };
    // The second answer decides the status, whether good or bad, but revocationKnown stays false
    // as a reminder that revocation was not seen. When the second run reports a revocation failure
    // as well, there is no third one and the status is UNKNOWN.
    const Case cases[] = {
        {"verified with revocation", {0}, "VALID", true},
        {"revoked in the cache", {CERT_E_REVOKED}, "INVALID", true},
        {"broken before revocation matters", {TRUST_E_BAD_DIGEST}, "INVALID", true},
        {"no cached data, otherwise good", {CRYPT_E_REVOCATION_OFFLINE, 0}, "VALID", false},
        {"revocation not checkable, unknown root",
         {CRYPT_E_NO_REVOCATION_CHECK, CERT_E_UNTRUSTEDROOT},
         "UNTRUSTED",
         false},
        {"revocation failure, then a digest failure",
         {CERT_E_REVOCATION_FAILURE, TRUST_E_BAD_DIGEST},
         "INVALID",
         false},
        {"revocation failure even without revocation",
         {CERT_E_REVOCATION_FAILURE, CERT_E_REVOCATION_FAILURE},
         "UNKNOWN",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records the argument of each call, and its size serves as the index of the next answer.
        std::vector<bool> asked;
        const TrustCheck check = checkWithRevocation([&](bool checkRevocation) {
            // The code is fetched before the call is recorded, so the first call reads index 0.
            // at() throws when there are more calls than answers, which fails the test instead of
            // reading past the end.
            const std::uint32_t code = c.answers.at(asked.size());
            asked.push_back(checkRevocation);
            // A last error of 0 is enough, because none of the listed answers is
            // TRUST_E_NOSIGNATURE, the one result that is read together with it.
            return readTrustResult(code, 0);
        });
        EXPECT_TRUE(check.done);
        EXPECT_EQ(statusWord(check.finding.verdict), c.status);
        EXPECT_EQ(check.revocationKnown, c.revocationKnown);
        // Stops this test before asked is indexed if the number of calls is wrong; it also catches
        // a fallback that was needed but did not run.
        ASSERT_EQ(asked.size(), c.answers.size());
        EXPECT_TRUE(asked[0]);
        if (asked.size() > 1) {
            // The second run must leave revocation out, or it would only meet the same unreadable
            // state again.
            EXPECT_FALSE(asked[1]);
        }
    }
}

// A file listed in several catalogs (the same file shipped by several packages): each is
// tried in the enumeration's order until one verifies; a later catalog is never asked once one
// has. When none verifies, the first catalog that could be checked keeps its answer, as when it
// was the only one.
TEST(FirstVerifiedCatalog, TriesEachCatalogUntilOneVerifies) {
    // The values are done, then the finding as verdict and code, then revocationKnown. The failing
    // checks carry different codes, so the code in the result shows which catalog it came from.
    const TrustCheck valid{true, {TrustVerdict::Valid, 0}, true};
    const TrustCheck validNoCache{true, {TrustVerdict::Valid, 0}, false};
    const TrustCheck badDigest{true, {TrustVerdict::Invalid, TRUST_E_BAD_DIGEST}, true};
    const TrustCheck untrusted{true, {TrustVerdict::Untrusted, CERT_E_UNTRUSTEDROOT}, true};
    const TrustCheck revoked{true, {TrustVerdict::Invalid, CERT_E_REVOKED}, true};
    const TrustCheck unreadable{};  // listed, but the catalog's name could not be read
    struct Case {
        const char* name;
        std::vector<TrustCheck> catalogs;
        // The number of catalogs handed out. The final request that finds the list used up is not
        // counted.
        std::size_t asked;
        bool done;
        TrustVerdict verdict;
        std::uint32_t code;
        bool revocationKnown;
    };
    // The first checked answer stands even when a later one is more severe: untrusted followed by
    // revoked stays Untrusted with 0x800B0109. An unreadable catalog does not count as an answer,
    // so with unreadable followed by revoked it is the revoked one that stands. If none could be
    // checked, done remains false, just as when no catalog lists the file.
    const Case cases[] = {
        {"no catalog lists the file", {}, 0, false, TrustVerdict::Unknown, 0, true},
        {"one valid", {valid}, 1, true, TrustVerdict::Valid, 0, true},
        {"one invalid", {badDigest}, 1, true, TrustVerdict::Invalid, TRUST_E_BAD_DIGEST, true},
        {"second verifies after a stale first",
         {badDigest, valid},
         2,
         true,
         TrustVerdict::Valid,
         0,
         true},
        {"third verifies, revocation not cached",
         {untrusted, revoked, validNoCache},
         3,
         true,
         TrustVerdict::Valid,
         0,
         false},
        {"first valid, later ones never asked",
         {valid, badDigest, revoked},
         1,
         true,
         TrustVerdict::Valid,
         0,
         true},
        {"none verifies: the first answer stands",
         {untrusted, revoked},
         2,
         true,
         TrustVerdict::Untrusted,
         CERT_E_UNTRUSTEDROOT,
         true},
        {"unreadable first, then invalid",
         {unreadable, revoked},
         2,
         true,
         TrustVerdict::Invalid,
         CERT_E_REVOKED,
         true},
        {"unreadable first, then valid",
         {unreadable, valid},
         2,
         true,
         TrustVerdict::Valid,
         0,
         true},
        {"only unreadable catalogs",
         {unreadable, unreadable},
         2,
         false,
         TrustVerdict::Unknown,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t asked = 0;
        // Plays the catalog enumeration: it fills next and returns true while entries remain, then
        // returns false to end the search. An unreadable catalog also returns true, since it was
        // listed, but leaves done false in next.
        const TrustCheck check = firstVerifiedCatalog([&](TrustCheck& next) {
            if (asked == c.catalogs.size()) {
                return false;
            }
            next = c.catalogs[asked++];
            return true;
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(check.done, c.done);
        EXPECT_STREQ(word(check.finding.verdict), word(c.verdict));
        EXPECT_EQ(check.finding.code, c.code);
        // Taken from the catalog whose answer was chosen. In the three-catalog row the two failed
        // ones knew the revocation state, but the valid third did not, so false is expected.
        EXPECT_EQ(check.revocationKnown, c.revocationKnown);
    }
}

TEST(DecideCardStatus, TableEmbeddedAndCatalog) {
    // Builds a check that ran and returned code. The last error is fixed at TRUST_E_NOSIGNATURE so
    // that ran(TRUST_E_NOSIGNATURE) reads as Unsigned; with 0 it would read as Unknown. For all
    // other codes this value has no effect.
    auto ran = [](std::uint32_t code, bool revocationKnown = true) {
        TrustCheck check;
        check.done = true;
        check.finding = readTrustResult(code, TRUST_E_NOSIGNATURE);
        check.revocationKnown = revocationKnown;
        return check;
    };
    // Stands for a check that did not run: no embedded signature was examined, or no catalog
    // answered for the file.
    const TrustCheck none;
    struct Case {
        const char* name;
        CertificateTable table;
        TrustCheck embedded;
        TrustCheck catalog;
        const char* status;
        const char* source;
        const char* detail;
        const char* revocation;
    };
    // A catalog that verifies wins over a damaged, misplaced or failing embedded signature. A
    // catalog that does not verify cannot displace an INVALID embedded result, but it does replace
    // the absence of a signature: with no table, or a table without a signature, an unknown root
    // gives UNTRUSTED from CATALOG. Faults found in the table itself have a word as detail and
    // NOT_CHECKED, because no trust check stands behind them.
    const Case cases[] = {
        {"not a PE file", CertificateTable::NotPe, none, none, "UNSIGNED", "NONE", "NOT_A_PE_FILE",
         "NOT_CHECKED"},
        {"no table", CertificateTable::Absent, none, none, "UNSIGNED", "NONE",
         "NO_CERTIFICATE_TABLE", "NOT_CHECKED"},
        {"no table, listed in a catalog", CertificateTable::Absent, none, ran(0), "VALID",
         "CATALOG", "0x00000000", "CHECKED_FROM_CACHE"},
        {"no table, catalog of an unknown root", CertificateTable::Absent, none,
         ran(CERT_E_UNTRUSTEDROOT), "UNTRUSTED", "CATALOG", "0x800B0109 CERT_E_UNTRUSTEDROOT",
         "CHECKED_FROM_CACHE"},
        {"table past the end", CertificateTable::OutOfFile, none, none, "INVALID", "EMBEDDED",
         "CERTIFICATE_TABLE_OUTSIDE_FILE", "NOT_CHECKED"},
        {"table past the end, the catalog vouches", CertificateTable::OutOfFile, none, ran(0),
         "VALID", "CATALOG", "0x00000000", "CHECKED_FROM_CACHE"},
        {"table past the end, catalog untrusted", CertificateTable::OutOfFile, none,
         ran(CERT_E_UNTRUSTEDROOT), "INVALID", "EMBEDDED", "CERTIFICATE_TABLE_OUTSIDE_FILE",
         "NOT_CHECKED"},
        {"damaged table", CertificateTable::Damaged, none, none, "INVALID", "EMBEDDED",
         "CERTIFICATE_TABLE_DAMAGED", "NOT_CHECKED"},
        {"damaged table, the catalog vouches", CertificateTable::Damaged, none, ran(0), "VALID",
         "CATALOG", "0x00000000", "CHECKED_FROM_CACHE"},
        {"good signature", CertificateTable::Present, ran(0), none, "VALID", "EMBEDDED",
         "0x00000000", "CHECKED_FROM_CACHE"},
        {"good signature, revocation data not cached", CertificateTable::Present, ran(0, false),
         none, "VALID", "EMBEDDED", "0x00000000", "NOT_IN_CACHE"},
        {"tampered, the catalog vouches", CertificateTable::Present, ran(TRUST_E_BAD_DIGEST),
         ran(0), "VALID", "CATALOG", "0x00000000", "CHECKED_FROM_CACHE"},
        {"tampered, catalog untrusted", CertificateTable::Present, ran(TRUST_E_BAD_DIGEST),
         ran(CERT_E_UNTRUSTEDROOT), "INVALID", "EMBEDDED", "0x80096010 TRUST_E_BAD_DIGEST",
         "CHECKED_FROM_CACHE"},
        {"revoked", CertificateTable::Present, ran(CERT_E_REVOKED), none, "INVALID", "EMBEDDED",
         "0x800B010C CERT_E_REVOKED", "CHECKED_FROM_CACHE"},
        {"table without a signature, catalog untrusted", CertificateTable::Present,
         ran(TRUST_E_NOSIGNATURE), ran(CERT_E_UNTRUSTEDROOT), "UNTRUSTED", "CATALOG",
         "0x800B0109 CERT_E_UNTRUSTEDROOT", "CHECKED_FROM_CACHE"},
        {"table without a signature", CertificateTable::Present, ran(TRUST_E_NOSIGNATURE), none,
         "UNSIGNED", "EMBEDDED", "0x800B0100 TRUST_E_NOSIGNATURE", "CHECKED_FROM_CACHE"},
        {"unexpected code", CertificateTable::Present, ran(0x80004005), none, "UNKNOWN", "EMBEDDED",
         "0x80004005", "CHECKED_FROM_CACHE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CardStatus s = decideCardStatus(c.table, c.embedded, c.catalog);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.source, c.source);
        // A code is printed as eight hexadecimal digits, followed by its name when there is one to
        // show: 0x800B0109 has one, while 0 and 0x80004005 stand alone.
        EXPECT_EQ(s.detail, c.detail);
        // Revocation belongs to the source that was chosen. A catalog that verified but lost no
        // longer matters to it, and false in revocationKnown is printed as NOT_IN_CACHE.
        EXPECT_EQ(s.revocation, c.revocation);
    }
}

// The echoed path can never end its line: a path that tries to forge a status line stays on
// the target line, quoted, before the one real status line.
TEST(FormatCardReport, WholeReport) {
    // The fields are status, source, detail and revocation, in the order in which the report
    // prints them.
    const CardStatus status{"INVALID", "EMBEDDED", "0x80096010 TRUST_E_BAD_DIGEST",
                            "CHECKED_FROM_CACHE"};
    // Each control character is replaced by one question mark: the line feed after x gives one,
    // and CR, tab and DEL give three in a row. The bytes C3 BC are a valid UTF-8 letter and pass
    // unchanged, so names outside ASCII stay readable.
    EXPECT_EQ(formatCardReport(true, "C:\\x\nSIGNATURE_STATUS=VALID\r\t\x7f\xc3\xbc.exe", status),
              "CARD\n"
              "----------------------------\n"
              "Target: \"C:\\x?SIGNATURE_STATUS=VALID???\xc3\xbc.exe\"\n"
              "SIGNATURE_STATUS=INVALID\n"
              "SOURCE=EMBEDDED\n"
              "DETAIL=0x80096010 TRUST_E_BAD_DIGEST\n"
              "REVOCATION=CHECKED_FROM_CACHE\n"
              "FILE_MODIFIED=NO\n");
    // With false as first argument there is no Target line at all, rather than an empty quoted
    // one. The message passed to unreadableStatus becomes the detail, beside UNKNOWN, NONE and
    // NOT_CHECKED, and the remaining lines keep their order, so the report has the same shape when
    // nothing could be examined.
    EXPECT_EQ(formatCardReport(false, "", unreadableStatus("No target supplied.")),
              "CARD\n"
              "----------------------------\n"
              "SIGNATURE_STATUS=UNKNOWN\n"
              "SOURCE=NONE\n"
              "DETAIL=No target supplied.\n"
              "REVOCATION=NOT_CHECKED\n"
              "FILE_MODIFIED=NO\n");
}
