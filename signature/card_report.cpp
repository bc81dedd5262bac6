#include "card_report.h"

#include <cstdio>

#include "report_text.h"

namespace {

std::string describeCode(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    const std::string name = code == 0 ? "" : trustCodeName(code);
    return name.empty() ? std::string(text) : std::string(text) + " " + name;
}

CardStatus fromCheck(const TrustCheck& check, const char* source) {
    return {statusWord(check.finding.verdict), source, describeCode(check.finding.code),
            check.revocationKnown ? "CHECKED_FROM_CACHE" : "NOT_IN_CACHE"};
}

}  // namespace

TrustCheck checkWithRevocation(const std::function<TrustFinding(bool checkRevocation)>& verify) {
    TrustCheck check;
    check.done = true;
    check.finding = verify(true);
    if (check.finding.verdict == TrustVerdict::RevocationUnknown) {
        check.revocationKnown = false;
        check.finding = verify(false);
        if (check.finding.verdict == TrustVerdict::RevocationUnknown) {
            // A check without revocation cannot fail on revocation; if it says so, it is not
            // an answer about the file.
            check.finding.verdict = TrustVerdict::Unknown;
        }
    }
    return check;
}

CardStatus decideCardStatus(CertificateTable table,
                            const TrustCheck& embedded,
                            const TrustCheck& catalog) {
    const bool checkedEmbedded = table == CertificateTable::Present && embedded.done;
    if (checkedEmbedded && embedded.finding.verdict == TrustVerdict::Valid) {
        return fromCheck(embedded, "EMBEDDED");
    }
    // An embedded answer that says "not signed" leaves the word to the catalog.
    const bool damaged = table == CertificateTable::OutOfFile || table == CertificateTable::Damaged;
    const bool embeddedAnswer =
        damaged || (checkedEmbedded && embedded.finding.verdict != TrustVerdict::Unsigned);
    if (catalog.done && (catalog.finding.verdict == TrustVerdict::Valid || !embeddedAnswer)) {
        return fromCheck(catalog, "CATALOG");
    }
    if (damaged) {
        return {"INVALID", "EMBEDDED",
                table == CertificateTable::OutOfFile ? "CERTIFICATE_TABLE_OUTSIDE_FILE"
                                                     : "CERTIFICATE_TABLE_DAMAGED",
                "NOT_CHECKED"};
    }
    if (checkedEmbedded) {
        return fromCheck(embedded, "EMBEDDED");
    }
    return {"UNSIGNED", "NONE",
            table == CertificateTable::NotPe ? "NOT_A_PE_FILE" : "NO_CERTIFICATE_TABLE",
            "NOT_CHECKED"};
}

CardStatus unreadableStatus(const std::string& detail) {
    return {"UNKNOWN", "NONE", detail, "NOT_CHECKED"};
}

std::string formatCardReport(bool hasPath, const std::string& path, const CardStatus& status) {
    std::string out = "CARD\n----------------------------\n";
    if (hasPath) {
        out += "Target: \"" + reportText(path, ReportText::ControlsAsQuestionMarks) + "\"\n";
    }
    out += "SIGNATURE_STATUS=" + status.status + "\n";
    out += "SOURCE=" + status.source + "\n";
    out += "DETAIL=" + status.detail + "\n";
    out += "REVOCATION=" + status.revocation + "\n";
    out += "FILE_MODIFIED=NO\n";
    return out;
}

TrustCheck firstVerifiedCatalog(const std::function<bool(TrustCheck& check)>& checkNextCatalog) {
    TrustCheck first;
    TrustCheck next;
    while (checkNextCatalog(next)) {
        if (next.done && next.finding.verdict == TrustVerdict::Valid) {
            return next;
        }
        if (!first.done) {
            first = next;
        }
        next = TrustCheck{};
    }
    return first;
}
