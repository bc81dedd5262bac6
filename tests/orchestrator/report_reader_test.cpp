#include "report_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "text_cases.h"

TEST(Trim, OnlyTheFourReportSpaceBytes) {
    const std::vector<TextCase> cases = {
        {"empty", "", ""},
        {"white space only", " \t\r\n \r\n", ""},
        {"both ends", " \t CLEAN\r\n", "CLEAN"},
        {"inner blanks kept", "  a  b  ", "a  b"},
        {"VT and FF kept", "\vCLEAN\f", "\vCLEAN\f"},
        {"NUL kept", std::string("\0x\0", 3), std::string("\0x\0", 3)},
        {"high byte kept", "\xA0x\xA0", "\xA0x\xA0"},
    };
    expectEachText(trim, cases);
}

TEST(ExtractResult, FirstResultOrVerdictLineDecides) {
    const std::vector<TextCase> cases = {
        {"blanks and CR LF around", "  Result:    SUSPICIOUS \t\r\n", "SUSPICIOUS"},
        {"no blank after the colon", "Result:CLEAN", "CLEAN"},
        {"other case is no result line", "result: CLEAN\nRESULT: CLEAN\n", "UNKNOWN"},
        {"text before Result:", "Final Result: CLEAN\n", "UNKNOWN"},
        {"verdict line before result line", "UNKNOWN\nResult: CLEAN\n", "UNKNOWN"},
        {"first result line wins", "Result: CLEAN\nResult: SUSPICIOUS\n", "CLEAN"},
        {"value returned unchecked", "Result: sUsPiCiOuS\n", "sUsPiCiOuS"},
        {"Result: alone is empty", "heading\nResult:\n", ""},
        {"Result: with blanks only is empty", "Result:  \r\n", ""},
        {"indicator and TYPE lines skipped",
         "TRAVESK3\nRWX_SECTIONS=2\nTYPE=EXE\nResult: SUSPICIOUS\n", "SUSPICIOUS"},
        {"bare verdict line", "scan\n  SUSPICIOUS\r\n", "SUSPICIOUS"},
        {"verdict word inside a line is no verdict line", "CLEAN file\n", "UNKNOWN"},
        {"last line without LF", "x\nResult: CLEAN", "CLEAN"},
        {"runner ERROR", "ERROR", "UNKNOWN"},
        {"runner NO_RESULT", "NO_RESULT", "UNKNOWN"},
        {"empty report", "", "UNKNOWN"},
        {"value keeps VT", "Result: CLEAN\v\n", "CLEAN\v"},
    };
    expectEachText(extractResult, cases);
}

TEST(ExtractKeyValue, FirstKeyedLineDecides) {
    struct Case {
        const char* name;
        std::string report;
        std::string key;
        std::string finding;
    };
    const Case cases[] = {
        {"keyed line", "card\r\nSIGNATURE_STATUS=SIGNED\r\n", "SIGNATURE_STATUS=", "SIGNED"},
        {"blank before =", "SIGNATURE_STATUS =SIGNED\n", "SIGNATURE_STATUS=", "UNKNOWN"},
        {"indented, value trimmed", "  SIGNATURE_STATUS=  UNSIGNED \n",
         "SIGNATURE_STATUS=", "UNSIGNED"},
        {"empty value", "SIGNATURE_STATUS=\n", "SIGNATURE_STATUS=", ""},
        {"first wins", "K=a\nK=b\n", "K=", "a"},
        {"no verdict-line shortcut", "CLEAN\n", "SIGNATURE_STATUS=", "UNKNOWN"},
        {"case-sensitive key", "signature_status=SIGNED\n", "SIGNATURE_STATUS=", "UNKNOWN"},
        {"runner ERROR", "ERROR", "SIGNATURE_STATUS=", "UNKNOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractKeyValue(c.report, c.key), c.finding);
    }
}

TEST(FindDorsikResult, ReadsTheDorsikKey) {
    EXPECT_EQ(findDorsikResult("DORSIK\n==========\nDORSIK_RESULT=POSSIBLE_CLEANER\n"),
              "POSSIBLE_CLEANER");
    EXPECT_EQ(findDorsikResult("DORSIK\nResult: CLEAN\n"), "UNKNOWN");
    EXPECT_EQ(findDorsikResult("ERROR"), "UNKNOWN");
    EXPECT_EQ(findDorsikResult("NO_RESULT"), "UNKNOWN");
}

TEST(FindFinalVerdict, MarkersNeedTheLineBreak) {
    const std::vector<TextCase> cases = {
        {"suspicious", "Kelvarotha:\nSUSPICIOUS\n", "SUSPICIOUS"},
        {"clean", "report\nKelvarotha:\nCLEAN\n", "CLEAN"},
        {"suspicious wins after clean", "Kelvarotha:\nCLEAN\nKelvarotha:\nSUSPICIOUS\n",
         "SUSPICIOUS"},
        {"blank instead of LF", "Kelvarotha: SUSPICIOUS\n", "UNKNOWN"},
        {"CR LF left is no marker", "Kelvarotha:\r\nSUSPICIOUS\r\n", "UNKNOWN"},
        {"other case", "kelvarotha:\nSUSPICIOUS\n", "UNKNOWN"},
        {"inside a longer line", "xKelvarotha:\nSUSPICIOUS and more", "SUSPICIOUS"},
        {"empty", "", "UNKNOWN"},
        {"runner ERROR", "ERROR", "UNKNOWN"},
    };
    expectEachText(findFinalVerdict, cases);
}
