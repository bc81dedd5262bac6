/*
 * Checks that printed scan and check transcripts are read back into program records, and that
 * damaged, cut or foreign input is told apart from a whole transcript. Text goes through a
 * decoder, then a line splitter, then the reader, which builds up the transcript line by line; all
 * three keep state between pieces, so one set of them serves exactly one input. Most tests derive
 * their input from one sample scan by re-encoding it, cutting it or removing a part, so its line
 * positions and program order are part of what they expect.
 */
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>

#include "report_output.h"

namespace {

// A scan's transcript as kelvarotha.exe prints it: a component, a suspicious program that is
// running, a clean one and one whose path no command could carry.
const std::string kScan =
    "================================\n"
    "           KELVAROTHA\n"
    "     Advanced Security System\n"
    "================================\n"
    "\n"
    "Protection Policy\n"
    "--------------------------------\n"
    "File modification  : OFF\n"
    "Process termination : OFF\n"
    "--------------------------------\n"
    "\n"
    "Searching applications...\n"
    "Applications found: 4\n"
    "Folders not read: 1\n"
    "Not read: C:\\Users\\other\n"
    "\n"
    "================================\n"
    "Application: kelvarotha.exe\n"
    "Path: C:\\Kel\\kelvarotha.exe\n"
    "OS_PROTECTED=NO\n"
    "KELVAROTHA_COMPONENT=YES\n"
    "Skipping self-analysis.\n"
    "\n"
    "================================\n"
    "Application: cleaner.exe\n"
    "Path: C:\\Windows\\cleaner.exe\n"
    "OS_PROTECTED=YES\n"
    "Travesk1=CLEAN\n"
    "Travesk2=SUSPICIOUS\n"
    "Travesk3=CLEAN\n"
    "Signature=UNSIGNED\n"
    "Dorsik=POSSIBLE_CLEANER\n"
    "\n"
    "ANALYZER\n"
    "--------------------------------\n"
    "File: \"C:\\Windows\\cleaner.exe\"\n"
    "Travesk1 = \"CLEAN\"                        0  no sign of packing\n"
    "Travesk2 = \"SUSPICIOUS\"                   +2  names of injection functions\n"
    "Travesk3 = \"CLEAN\"                        0  no writable and executable section\n"
    "Signature = \"UNSIGNED\"                    0  not signed\n"
    "Dorsik = \"POSSIBLE_CLEANER\"               +3  imports process, cleanup and service control\n"
    "Score: 5 (suspicious from 3, clean up to 1 with 3 of 4 analyzers answering)\n"
    "Decision: The findings add up to 5 points, at least 3.\n"
    "Kelvarotha:\n"
    "SUSPICIOUS\n"
    "\n"
    "FINAL_VERDICT=SUSPICIOUS\n"
    "ProcessProtection=RUNNING_SUSPICIOUS\n"
    "ProcessID=1234\n"
    "================================\n"
    "\n"
    "================================\n"
    "Application: plain.exe\n"
    "Path: C:\\Program Files\\Plain\\plain.exe\n"
    "OS_PROTECTED=NO\n"
    "Travesk1=CLEAN\n"
    "Travesk2=CLEAN\n"
    "Travesk3=CLEAN\n"
    "Signature=SIGNED\n"
    "Dorsik=NOT_DETECTED\n"
    "\n"
    "ANALYZER\n"
    "--------------------------------\n"
    "File: \"C:\\Program Files\\Plain\\plain.exe\"\n"
    "Signature = \"SIGNED\"                      -1  signed and verified\n"
    "Score: -1 (suspicious from 3, clean up to 1 with 3 of 4 analyzers answering)\n"
    "Decision: The findings add up to -1 points and 4 of 4 analyzers answered.\n"
    "Kelvarotha:\n"
    "CLEAN\n"
    "\n"
    "FINAL_VERDICT=CLEAN\n"
    "ProcessProtection=NO_ACTION\n"
    "================================\n"
    "\n"
    "================================\n"
    "Application: q\" & x.exe\n"
    "Path: C:\\Users\\u\\q\" & x.exe\n"
    "OS_PROTECTED=NO\n"
    "Travesk1=UNKNOWN\n"
    "Travesk2=UNKNOWN\n"
    "Travesk3=UNKNOWN\n"
    "Signature=UNKNOWN\n"
    "Dorsik=UNKNOWN\n"
    "\n"
    "ANALYZER\n"
    "--------------------------------\n"
    "ERROR\n"
    "FINAL_VERDICT=UNKNOWN\n"
    "ProcessProtection=NO_ACTION\n"
    "================================\n"
    "\n"
    "================================\n"
    "Kelvarotha scan completed.\n"
    "No files were modified.\n"
    "No files were deleted.\n"
    "No files were quarantined.\n"
    "================================\n";

// Runs the whole reading path over the text, in pieces of pieceSize bytes, and returns what was
// read. Small pieces put cuts inside characters and line ends, which a single large piece would
// never do. pieceSize must not be 0, or the loop would not advance.
Transcript readAll(const std::string& text, std::size_t pieceSize = 1 << 16) {
    TranscriptReader reader;
    LineSplitter splitter;
    InputDecoder decoder;
    for (std::size_t at = 0; at < text.size(); at += pieceSize) {
        feedBytes(splitter, reader, decodeInput(decoder, text.substr(at, pieceSize), false));
    }
    // The last call passes no bytes but sets the end flag, so that whatever the decoder still
    // holds from an earlier piece can come out before the splitter is finished.
    feedBytes(splitter, reader, decodeInput(decoder, std::string(), true));
    // Must come after the last decoded bytes: it hands over a final line that has no line feed, as
    // in the case where the closing rule is the very end of the text.
    finishBytes(splitter, reader);
    return reader.transcript;
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// UTF-16LE with its byte order mark, as PowerShell 5's ">" writes a redirected transcript.
std::string asUtf16(const std::string& ascii) {
    // The two bytes are the byte order mark. Each character then becomes its own byte followed by
    // a zero byte, which is right for ASCII input only; other characters have to be appended as
    // ready-made UTF-16 bytes.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Returns the first count lines with their line feeds, or the whole text when it has fewer. Each
// round moves at just past the next line feed, so the cut falls at the start of a line and no
// partial line is left.
std::string linesOf(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) {
            ++at;
        }
    }
    return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

TEST(Transcript, ReadsEveryKindOfBlock) {
    const Transcript t = readAll(kScan);
    EXPECT_EQ(t.kind, TranscriptKind::Scan);
    EXPECT_TRUE(t.closed);
    EXPECT_TRUE(t.hasFoundCount);
    // The number comes from the "Applications found: 4" line and not from counting blocks, which
    // is why a cut transcript can still say how many programs were expected.
    EXPECT_EQ(t.foundCount, 4u);
    ASSERT_EQ(t.notRead.size(), 1u);
    EXPECT_EQ(t.notRead[0], "C:\\Users\\other");
    ASSERT_EQ(t.programs.size(), 4u);

    // A component's block ends after "Skipping self-analysis." with no findings, no verdict and no
    // closing rule, yet it counts as complete.
    const ProgramRecord& component = t.programs[0];
    EXPECT_TRUE(component.component);
    EXPECT_TRUE(component.complete);
    EXPECT_EQ(component.verdict, "");
    EXPECT_FALSE(component.hasFinding[0]);

    const ProgramRecord& cleaner = t.programs[1];
    EXPECT_EQ(cleaner.name, "cleaner.exe");
    EXPECT_EQ(cleaner.path, "C:\\Windows\\cleaner.exe");
    EXPECT_TRUE(cleaner.osProtected);
    EXPECT_FALSE(cleaner.component);
    const char* findings[5] = {"CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANER"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cleaner.findings[i], findings[i]) << kFindingLabels[i];
    }
    EXPECT_EQ(cleaner.verdict, "SUSPICIOUS");
    EXPECT_TRUE(cleaner.hasScore);
    // The total is read from the "Score: 5" line and agrees with the weights above it, 2 for
    // Travesk2 and 3 for Dorsik.
    EXPECT_EQ(cleaner.score, 5);
    // Only the lines that weigh something, and the decision.
    ASSERT_EQ(cleaner.reasons.size(), 3u);
    // The reason is rebuilt from the tool's line: quotes, equals sign and column padding go, and
    // the weight moves into brackets. The three lines with weight 0 leave no reason, so two
    // weighted lines and the decision make 3.
    EXPECT_EQ(cleaner.reasons[0], "Travesk2 SUSPICIOUS (+2): names of injection functions");
    EXPECT_EQ(cleaner.reasons[1],
              "Dorsik POSSIBLE_CLEANER (+3): imports process, cleanup and service control");
    EXPECT_EQ(cleaner.reasons[2], "The findings add up to 5 points, at least 3.");
    EXPECT_EQ(cleaner.process, "RUNNING_SUSPICIOUS");
    EXPECT_EQ(cleaner.processId, "1234");
    EXPECT_TRUE(cleaner.complete);

    const ProgramRecord& plain = t.programs[2];
    EXPECT_EQ(plain.verdict, "CLEAN");
    EXPECT_EQ(plain.score, -1);
    // A negative weight counts as a weight too: the signature's -1 gives one reason and the
    // decision gives the other.
    ASSERT_EQ(plain.reasons.size(), 2u);
    EXPECT_EQ(plain.reasons[0], "Signature SIGNED (-1): signed and verified");
    EXPECT_EQ(plain.processId, "");

    // The quote and the ampersand in this path must come through unchanged. Its tool output is a
    // bare ERROR, so there is no score, and the reader supplies a reason of its own in place of
    // the weighted lines and the decision.
    const ProgramRecord& odd = t.programs[3];
    EXPECT_EQ(odd.path, "C:\\Users\\u\\q\" & x.exe");
    EXPECT_EQ(odd.verdict, "UNKNOWN");
    EXPECT_FALSE(odd.hasScore);
    ASSERT_EQ(odd.reasons.size(), 1u);
    EXPECT_EQ(odd.reasons[0], "the deciding tool gave no answer (ERROR)");
    // An empty description means that the closing block was reached.
    EXPECT_EQ(stopDescription(t), "");
}

TEST(Transcript, SameReadingWhateverTheEncodingAndPieces) {
    // The plain text read in one piece is the yardstick. Comparing the JSON lines compares the
    // printed fields of all programs at once, instead of field by field.
    const std::string expected = jsonLines(readAll(kScan), "");
    struct Case {
        const char* name;
        std::string text;
        std::size_t pieceSize;
    };
    // Each row changes the bytes or the cuts but not the meaning. One byte at a time splits each
    // UTF-16 unit and separates CR from LF, while three-byte pieces cut lines at arbitrary places.
    // The last row drops the final line feed, so the closing rule is only seen when the input is
    // finished.
    const Case cases[] = {
        {"CR LF line ends", withCrLf(kScan), 1 << 16},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF" + kScan, 1 << 16},
        {"UTF-16LE with its mark", asUtf16(kScan), 1 << 16},
        {"UTF-16LE and CR LF, one byte at a time", asUtf16(withCrLf(kScan)), 1},
        {"pieces of three bytes", kScan, 3},
        {"no LF after the last line", kScan.substr(0, kScan.size() - 1), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonLines(readAll(c.text, c.pieceSize), ""), expected);
    }
}

TEST(Transcript, Utf16KeepsCharactersCutBetweenPieces) {
    // "Application: 日本😀.exe" in UTF-16LE, fed one byte at a time: the surrogate pair of the
    // emoji is cut between pieces and must come out as one four-byte UTF-8 character.
    const std::string head =
        "================================\n           KELVAROTHA\n"
        "\n================================\nApplication: ";
    std::string text = asUtf16(head);
    // The length is given because the bytes contain a zero, at which a plain literal would end. In
    // little-endian order E5 65 is U+65E5, 2C 67 is U+672C, and 3D D8 00 DE is the pair D83D DE00,
    // which stands for U+1F600.
    text += std::string("\xE5\x65\x2C\x67\x3D\xD8\x00\xDE", 8);
    // asUtf16 puts a byte order mark in front each time; substr(2) drops it, since a second mark
    // in the middle would become part of the name.
    text += asUtf16(".exe\n").substr(2);
    const Transcript t = readAll(text, 1);
    ASSERT_EQ(t.programs.size(), 1u);
    EXPECT_EQ(t.programs[0].name, "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80.exe");
}

TEST(Transcript, CutShortSaysWhereItStopped) {
    struct Case {
        const char* name;
        std::size_t lines;  // of kScan kept
        std::size_t programs;
        const char* lastVerdict;
        bool lastComplete;
        const char* stop;
    };
    const Case cases[] = {
        {"before any block", 13, 0, "", false,
         "at line 13, before the closing block (0 of 4 programs)"},
        {"after two findings", 29, 2, "", false,
         "at line 29, inside the block of C:\\Windows\\cleaner.exe (2 of 5 findings, no verdict)"},
        {"inside the deciding tool's output", 40, 2, "", false,
         "at line 40, inside the block of C:\\Windows\\cleaner.exe (5 of 5 findings, no verdict)"},
        {"after the verdict line", 48, 2, "SUSPICIOUS", false,
         "at line 48, inside the block of C:\\Windows\\cleaner.exe (after its verdict)"},
        {"after a whole block", 50, 2, "SUSPICIOUS", true,
         "at line 50, before the closing block (2 of 4 programs)"},
        {"inside the closing block", 95, 4, "UNKNOWN", true,
         "at line 95, inside the closing block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Transcript t = readAll(linesOf(kScan, c.lines));
        EXPECT_FALSE(t.closed);
        // Text that ends in a line feed must not count an extra empty line, or the reported
        // stopping place would be one too high.
        EXPECT_EQ(t.lines, c.lines);
        ASSERT_EQ(t.programs.size(), c.programs);
        // back() needs a program to exist, and the first case keeps none.
        if (c.programs > 0) {
            EXPECT_EQ(t.programs.back().verdict, c.lastVerdict);
            EXPECT_EQ(t.programs.back().complete, c.lastComplete);
        }
        EXPECT_EQ(stopDescription(t), c.stop);
    }
}

TEST(Transcript, DamagedBlockIsFollowedByTheNextOne) {
    // A block that breaks off inside the deciding tool's output, then the next block: the
    // first stays unfinished, the second (and the one after it) is read whole.
    const std::size_t cut = kScan.find("Score: 5");
    // The pattern starts with the line feed of the blank line before plain.exe's rule, so the next
    // block still begins with a blank line and a rule after the garbage.
    const std::size_t next = kScan.find("\n================================\nApplication: plain");
    const Transcript t = readAll(kScan.substr(0, cut) + "\x01\x02garbage\n" + kScan.substr(next));
    ASSERT_EQ(t.programs.size(), 4u);
    // The cut falls before both the score and FINAL_VERDICT, so this record has neither a verdict
    // nor its closing rule. All four programs are still there, because a new block's start ends
    // the damaged one.
    EXPECT_FALSE(t.programs[1].complete);
    EXPECT_EQ(t.programs[1].verdict, "");
    EXPECT_TRUE(t.programs[2].complete);
    EXPECT_EQ(t.programs[2].verdict, "CLEAN");
    EXPECT_TRUE(t.closed);
}

TEST(Transcript, OtherInputsAreNoTranscript) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The near misses matter most here: a rule followed by a different banner, and the right
    // banner without a rule before it. Both parts are needed for a transcript. The PE row gives
    // its length because it contains zero bytes.
    const Case cases[] = {
        {"empty", ""},
        {"blank lines only", "\n\n\r\n"},
        {"plain text", "hello\nworld\n"},
        {"a PE file's start", std::string("MZ\x90\0\x03\0\0\0", 8)},
        {"a rule then another banner", "================================\nSOMETHING ELSE\n"},
        {"the banner without its rule", "           KELVAROTHA\n"},
        {"a tool's report", "DORSIK\nDORSIK_RESULT=NOT_DETECTED\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptReader reader;
        LineSplitter splitter;
        // The bytes go straight to the splitter without the decoder, so even raw binary input must
        // leave the reader without a transcript or a program.
        feedBytes(splitter, reader, c.text);
        finishBytes(splitter, reader);
        EXPECT_FALSE(isTranscript(reader));
        EXPECT_TRUE(reader.transcript.programs.empty());
    }
}

TEST(Transcript, CheckTranscriptsAndOverlongLines) {
    // Three times the limit, so the line runs well past it. "Application: " takes 13 bytes of what
    // is kept, which leaves kMaxLineLength - 13 for the name.
    const std::string longName(kMaxLineLength * 3, 'n');
    const std::string text =
        "================================\n        KELVAROTHA CHECK\n"
        "================================\nFiles to check: 2\n"
        "\n================================\nApplication: missing.exe\nPath: D:\\missing.exe\n"
        "OS_PROTECTED=NO\nNot checked: no file or folder at this path\n"
        "FINAL_VERDICT=UNKNOWN\nProcessProtection=NO_ACTION\n================================\n"
        "\n================================\nApplication: " +
        longName + "\nPath: D:\\x\n" +
        "\n================================\nKelvarotha check completed.\n"
        "================================\n";
    const Transcript t = readAll(text, 4096);
    EXPECT_EQ(t.kind, TranscriptKind::Check);
    // A check announces its total as "Files to check: 2", which fills the same field as a scan's
    // "Applications found".
    EXPECT_EQ(t.foundCount, 2u);
    ASSERT_EQ(t.programs.size(), 2u);
    EXPECT_EQ(t.programs[0].verdict, "UNKNOWN");
    ASSERT_EQ(t.programs[0].reasons.size(), 1u);
    EXPECT_EQ(t.programs[0].reasons[0], "Not checked: no file or folder at this path");
    EXPECT_TRUE(t.programs[0].complete);
    // The overlong line keeps its first bytes only; the lines after it are read as usual.
    EXPECT_EQ(t.programs[1].name.size(), kMaxLineLength - std::string("Application: ").size());
    EXPECT_EQ(t.programs[1].path, "D:\\x");
    // The second block has neither a verdict nor a closing rule of its own. A closed transcript
    // can therefore still contain an unfinished program.
    EXPECT_FALSE(t.programs[1].complete);
    EXPECT_TRUE(t.closed);
}

TEST(Transcript, BlocksPastTheBoundAreCountedNotKept) {
    std::string text = "================================\n           KELVAROTHA\n";
    const std::string clean =
        "\n================================\nApplication: a.exe\nPath: C:\\a.exe\nOS_PROTECTED=NO\n"
        "FINAL_VERDICT=CLEAN\nProcessProtection=NO_ACTION\n================================\n";
    // Four blocks more than can be kept, and the unfinished one added below makes five, so exactly
    // five records must go.
    for (std::size_t i = 0; i < kMaxKeptPrograms + 4; ++i) {
        text += clean;
    }
    text +=
        "\n================================\nApplication: last.exe\nPath: C:\\last.exe\n"
        "OS_PROTECTED=NO\nTravesk1=CLEAN\nFINAL_VERDICT=SUSPICIOUS\n";
    const Transcript t = readAll(text);
    EXPECT_EQ(t.programs.size(), kMaxKeptPrograms);
    EXPECT_EQ(t.notKept.programs, 5u);
    // The block being read when the input ended is the one kept last.
    EXPECT_EQ(t.programs.back().path, "C:\\last.exe");
    // Counting includes what was not kept. The kept list holds kMaxKeptPrograms - 1 clean programs
    // and last.exe; the 5 dropped ones were all clean, which gives kMaxKeptPrograms + 4 clean and
    // 1 suspicious.
    const ReportCounts counts = countTranscript(t);
    EXPECT_EQ(counts.programs, kMaxKeptPrograms + 5);
    EXPECT_EQ(counts.clean, kMaxKeptPrograms + 4);
    EXPECT_EQ(counts.suspicious, 1u);
    EXPECT_NE(summaryText(t, "").find("Counted but not listed (too many to keep): 5\n"),
              std::string::npos);
}
