/*
 * Checks how a transcript is turned into output: escaped strings for JSON and HTML, the plain
 * summary, the HTML page and the JSON lines. The report tests share one hand-built transcript of
 * five programs, so each expected order and count can be worked out from its entries. The escaping
 * tests use tables of input bytes and exact results instead, because paths and host names in the
 * reports need that escaping.
 */
#include "report_output.h"

#include <gtest/gtest.h>

#include <string>

#include "transcript.h"

namespace {

// Five finished programs in a closed scan, added out of score order (3, 0, none, 9, 4) so that a
// report which merely kept the transcript's order would fail. The path with <b> shows whether
// markup is escaped.
Transcript sample() {
    Transcript t;
    t.kind = TranscriptKind::Scan;
    t.closed = true;
    const auto add = [&](const char* path, const char* verdict, bool hasScore, int score) {
        ProgramRecord r;
        r.path = path;
        r.name = path;
        r.verdict = verdict;
        r.hasScore = hasScore;
        r.score = score;
        r.complete = true;
        for (int i = 0; i < 5; ++i) {
            r.hasFinding[i] = true;
            r.findings[i] = "CLEAN";
        }
        r.reasons.push_back(std::string("reason of ") + path);
        t.programs.push_back(r);
    };
    add("C:\\low.exe", "SUSPICIOUS", true, 3);
    add("C:\\clean.exe", "CLEAN", true, 0);
    add("C:\\none.exe", "UNKNOWN", false, 0);
    add("C:\\high<b>.exe", "SUSPICIOUS", true, 9);
    add("C:\\mid.exe", "UNKNOWN", true, 4);
    return t;
}

}  // namespace

TEST(ReportOutput, JsonStrings) {
    struct Case {
        const char* name;
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "C:\\a b.exe", "\"C:\\\\a b.exe\""},
        {"quote", "q\"x", "\"q\\\"x\""},
        {"controls", std::string("a\nb\x01\x1f", 5), "\"a\\u000ab\\u0001\\u001f\""},
        {"DEL and UTF-8 pass", "\x7f\xC3\xBC\xE6\x97\xA5\xF0\x9F\x98\x80",
         "\"\x7f\xC3\xBC\xE6\x97\xA5\xF0\x9F\x98\x80\""},
        {"a lone lead surrogate (WTF-8)", "a\xED\xA0\x80z", "\"a\\ud800z\""},
        {"a lone trail surrogate", "\xED\xBF\xBF", "\"\\udfff\""},
        {"a stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"a cut sequence at the end", "a\xE6\x97", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"an overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonString(c.text), c.json);
    }
}

TEST(ReportOutput, HtmlText) {
    struct Case {
        const char* name;
        std::string text;
        std::string html;
    };
    // Unlike the JSON form, the HTML form does not keep a lone surrogate: its three bytes together
    // become a single U+FFFD.
    const Case cases[] = {
        {"markup", "<script>a&b</script>", "&lt;script&gt;a&amp;b&lt;/script&gt;"},
        {"quotes", "\"'", "&quot;&#39;"},
        {"a lone surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD"},
        {"a stray byte", "\xFF", "\xEF\xBF\xBD"},
        {"UTF-8 passes", "\xC4\xB0stanbul", "\xC4\xB0stanbul"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htmlText(c.text), c.html);
    }
}

TEST(ReportOutput, ProgramsToLookAtByScore) {
    const Transcript t = sample();
    const std::string summary = summaryText(t, "");
    // Highest score first within each verdict; a program without a score comes last.
    const std::size_t high = summary.find("C:\\high<b>.exe");
    const std::size_t low = summary.find("C:\\low.exe");
    const std::size_t mid = summary.find("C:\\mid.exe");
    const std::size_t none = summary.find("C:\\none.exe");
    ASSERT_NE(high, std::string::npos);
    EXPECT_LT(high, low);
    // The verdict outranks the score in the summary: low has 3 and mid has 4, yet SUSPICIOUS is
    // listed before UNKNOWN.
    EXPECT_LT(low, mid);
    EXPECT_LT(mid, none);
    EXPECT_EQ(summary.find("C:\\clean.exe"), std::string::npos);
    // The line feed in the pattern ends the number, so a count of 20 would not pass for 2.
    EXPECT_NE(summary.find("SUSPICIOUS: 2\n"), std::string::npos);
    EXPECT_NE(summary.find("UNKNOWN: 2\n"), std::string::npos);
    EXPECT_NE(summary.find("Transcript: complete\n"), std::string::npos);

    const std::string page = htmlPage(t, "PC-01");
    const std::size_t rowHigh = page.find("C:\\high&lt;b&gt;.exe");
    ASSERT_NE(rowHigh, std::string::npos);
    // The page orders by score across verdicts: 9, 4, 3, then the program without a score, so here
    // mid comes before low.
    EXPECT_LT(rowHigh, page.find("C:\\mid.exe"));
    EXPECT_LT(page.find("C:\\mid.exe"), page.find("C:\\low.exe"));
    EXPECT_LT(page.find("C:\\low.exe"), page.find("C:\\none.exe"));
    EXPECT_EQ(page.find("C:\\clean.exe"), std::string::npos);
    // Self-contained: nothing to run, nothing fetched.
    for (const char* absent : {"<script", "src=", "href=", "url(", "@import", "C:\\high<b>"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(page.find(absent), std::string::npos);
    }
    EXPECT_NE(page.find("PC-01"), std::string::npos);
}

TEST(ReportOutput, JsonLinesHoldOneSummaryThenOneRecordEach) {
    Transcript t = sample();
    t.closed = false;
    t.lines = 77;
    const std::string lines = jsonLines(t, "PC-\"01\"");
    std::size_t count = 0;
    for (char c : lines) {
        count += c == '\n' ? 1 : 0;
    }
    // One summary and five programs make 6 line feeds, which also requires the last record to end
    // its line.
    EXPECT_EQ(count, 1 + t.programs.size());
    const std::string first = lines.substr(0, lines.find('\n'));
    EXPECT_EQ(first.find("\"path\""), std::string::npos);
    EXPECT_NE(first.find("\"host\":\"PC-\\\"01\\\"\""), std::string::npos);
    EXPECT_NE(first.find("\"complete\":false"), std::string::npos);
    EXPECT_NE(first.find("\"verdicts\":{\"CLEAN\":1,\"SUSPICIOUS\":2,\"UNKNOWN\":2}"),
              std::string::npos);
    // The 77 is t.lines. All programs are complete, so only the closing block is left to report as
    // absent.
    EXPECT_NE(first.find("\"stopped\":\"at line 77, before the closing block\""),
              std::string::npos);
    EXPECT_NE(lines.find(
                  "{\"record\":\"program\",\"host\":\"PC-\\\"01\\\"\",\"path\":\"C:\\\\none.exe\""),
              std::string::npos);
    // The record holds score 0 with hasScore false; it must come out as null, not as a real score
    // of zero.
    EXPECT_NE(lines.find("\"verdict\":\"UNKNOWN\",\"score\":null"), std::string::npos);
}
