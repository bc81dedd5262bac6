#include "pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process_lookup.h"
#include "process_report.h"

namespace {

// Answers each command by the file name of the program it starts (the first quoted piece);
// records every command line.
struct FakeRunner {
    std::map<std::string, std::string> answers;
    std::vector<std::string> lines;
    CommandRunner runner() {
        return [this](const std::string& line) {
            lines.push_back(line);
            const std::string program = line.substr(1, line.find('"', 1) - 1);
            const auto found = answers.find(program.substr(program.find_last_of('\\') + 1));
            return found == answers.end() ? std::string("ERROR") : found->second;
        };
    }
};

const ToolPaths kTools = {"C:\\Program Files\\Kelvarotha", "C:\\Python\\python.exe"};

std::string blockFor(const Application& application,
                     FakeRunner& fake,
                     const ToolPaths& tools = kTools) {
    testing::internal::CaptureStdout();
    analyzeApplication(application, tools, fake.runner());
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

const char* const kHead =
    "\n================================\n"
    "Application: tool.exe\n"
    "Path: C:\\Program Files\\V\\tool.exe\n"
    "OS_PROTECTED=NO\n";

}  // namespace

TEST(AnalyzeApplication, WholeBlockFromTheToolsAnswers) {
    FakeRunner fake;
    fake.answers = {
        {"python.exe", "Travesk1\nResult: CLEAN\n"},
        {"travesk2.exe", "TRAVESK2\nIndicators: 2\nResult: SUSPICIOUS\n"},
        {"travesk3.exe", "Result: CLEAN\n"},
        {"card.exe", "SIGNATURE_STATUS=UNSIGNED\n"},
        {"dorsik.exe", "DORSIK\nDORSIK_RESULT=NOT_DETECTED\n"},
        {"analyzer.exe", "score 3\nKelvarotha:\nSUSPICIOUS\n"},
    };
    const std::string block = blockFor({"tool.exe", "C:\\Program Files\\V\\tool.exe"}, fake);
    EXPECT_EQ(block, std::string(kHead) +
                         "Travesk1=CLEAN\nTravesk2=SUSPICIOUS\nTravesk3=CLEAN\n"
                         "Signature=UNSIGNED\nDorsik=NOT_DETECTED\n"
                         "\nANALYZER\n--------------------------------\n"
                         "score 3\nKelvarotha:\nSUSPICIOUS\n\n"
                         "FINAL_VERDICT=SUSPICIOUS\n"
                         "ProcessProtection=NOT_RUNNING\n"
                         "================================\n");
    // Every tool by its full path in the scan's folder, python by the path found for it.
    const std::vector<std::string> lines = {
        "\"C:\\Python\\python.exe\" -I \"C:\\Program Files\\Kelvarotha\\Travesk1.py\" "
        "\"C:\\Program Files\\V\\tool.exe\"",
        "\"C:\\Program Files\\Kelvarotha\\travesk2.exe\" \"C:\\Program Files\\V\\tool.exe\"",
        "\"C:\\Program Files\\Kelvarotha\\travesk3.exe\" \"C:\\Program Files\\V\\tool.exe\"",
        "\"C:\\Program Files\\Kelvarotha\\card.exe\" \"C:\\Program Files\\V\\tool.exe\"",
        "\"C:\\Program Files\\Kelvarotha\\dorsik.exe\" \"C:\\Program Files\\V\\tool.exe\"",
        "\"C:\\Program Files\\Kelvarotha\\analyzer.exe\" \"C:\\Program Files\\V\\tool.exe\" "
        "\"CLEAN\" \"SUSPICIOUS\" \"CLEAN\" \"UNSIGNED\" \"NOT_DETECTED\"",
    };
    EXPECT_EQ(fake.lines, lines);
}

TEST(AnalyzeApplication, FailedToolsGiveUnknownAndTheScanGoesOn) {
    FakeRunner fake;  // every tool answers "ERROR"
    const std::string block = blockFor({"tool.exe", "C:\\Program Files\\V\\tool.exe"}, fake);
    EXPECT_EQ(block, std::string(kHead) +
                         "Travesk1=UNKNOWN\nTravesk2=UNKNOWN\nTravesk3=UNKNOWN\n"
                         "Signature=UNKNOWN\nDorsik=UNKNOWN\n"
                         "\nANALYZER\n--------------------------------\nERROR\n"
                         "FINAL_VERDICT=UNKNOWN\nProcessProtection=NO_ACTION\n"
                         "================================\n");
    ASSERT_EQ(fake.lines.size(), 6u);
    EXPECT_EQ(fake.lines[5],
              "\"C:\\Program Files\\Kelvarotha\\analyzer.exe\" \"C:\\Program Files\\V\\tool.exe\" "
              "\"UNKNOWN\" \"UNKNOWN\" \"UNKNOWN\" \"UNKNOWN\" \"UNKNOWN\"");
}

// A tool stopped at its time bound reads UNKNOWN on screen, but the deciding tool learns it was
// stopped; a refused python never starts and the deciding tool learns why its finding is
// missing. The other tools' findings pass unchanged.
TEST(AnalyzeApplication, StoppedAndRefusedToolsTellTheAnalyzerWhy) {
    const std::string pythonLine =
        "\"C:\\Python\\python.exe\" -I \"C:\\Program Files\\Kelvarotha\\Travesk1.py\" "
        "\"C:\\Program Files\\V\\tool.exe\"";
    const std::string analyzer =
        "\"C:\\Program Files\\Kelvarotha\\analyzer.exe\" \"C:\\Program Files\\V\\tool.exe\" ";
    struct Case {
        const char* name;
        std::map<std::string, std::string> answers;
        bool pythonRefused;
        std::string findings;      // the five lines on screen
        std::string analyzerLine;  // the last command
        std::size_t commands;
    };
    const std::map<std::string, std::string> normal = {
        {"python.exe", "Result: SUSPICIOUS\n"},
        {"travesk2.exe", "Result: CLEAN\n"},
        {"travesk3.exe", "Result: CLEAN\n"},
        {"card.exe", "SIGNATURE_STATUS=UNSIGNED\n"},
        {"dorsik.exe", "DORSIK_RESULT=NOT_DETECTED\n"},
        {"analyzer.exe", "Kelvarotha:\nCLEAN\n"},
    };
    auto with = [&](const std::string& tool, const std::string& answer) {
        auto answers = normal;
        answers[tool] = answer;
        return answers;
    };
    const Case cases[] = {
        {"travesk2 stopped", with("travesk2.exe", "TIMEOUT"), false,
         "Travesk1=SUSPICIOUS\nTravesk2=UNKNOWN\nTravesk3=CLEAN\nSignature=UNSIGNED\n"
         "Dorsik=NOT_DETECTED\n",
         analyzer + "\"SUSPICIOUS\" \"TIMEOUT\" \"CLEAN\" \"UNSIGNED\" \"NOT_DETECTED\"", 6},
        {"python stopped", with("python.exe", "TIMEOUT"), false,
         "Travesk1=UNKNOWN\nTravesk2=CLEAN\nTravesk3=CLEAN\nSignature=UNSIGNED\n"
         "Dorsik=NOT_DETECTED\n",
         analyzer + "\"TIMEOUT\" \"CLEAN\" \"CLEAN\" \"UNSIGNED\" \"NOT_DETECTED\"", 6},
        {"card stopped", with("card.exe", "TIMEOUT"), false,
         "Travesk1=SUSPICIOUS\nTravesk2=CLEAN\nTravesk3=CLEAN\nSignature=UNKNOWN\n"
         "Dorsik=NOT_DETECTED\n",
         analyzer + "\"SUSPICIOUS\" \"CLEAN\" \"CLEAN\" \"TIMEOUT\" \"NOT_DETECTED\"", 6},
        {"a tool that prints the word is not stopped", with("travesk3.exe", "TIMEOUT\n"), false,
         "Travesk1=SUSPICIOUS\nTravesk2=CLEAN\nTravesk3=UNKNOWN\nSignature=UNSIGNED\n"
         "Dorsik=NOT_DETECTED\n",
         analyzer + "\"SUSPICIOUS\" \"CLEAN\" \"UNKNOWN\" \"UNSIGNED\" \"NOT_DETECTED\"", 6},
        {"python refused", normal, true,
         "Travesk1=UNKNOWN\nTravesk2=CLEAN\nTravesk3=CLEAN\nSignature=UNSIGNED\n"
         "Dorsik=NOT_DETECTED\n",
         analyzer + "\"PYTHON_NOT_RUN\" \"CLEAN\" \"CLEAN\" \"UNSIGNED\" \"NOT_DETECTED\"", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake;
        fake.answers = c.answers;
        ToolPaths tools = kTools;
        tools.pythonRefused = c.pythonRefused;
        const std::string block =
            blockFor({"tool.exe", "C:\\Program Files\\V\\tool.exe"}, fake, tools);
        EXPECT_EQ(block, std::string(kHead) + c.findings +
                             "\nANALYZER\n--------------------------------\n"
                             "Kelvarotha:\nCLEAN\n\nFINAL_VERDICT=CLEAN\n"
                             "ProcessProtection=NO_ACTION\n================================\n");
        ASSERT_EQ(fake.lines.size(), c.commands);
        EXPECT_EQ(fake.lines.back(), c.analyzerLine);
        EXPECT_EQ(fake.lines.front() == pythonLine, !c.pythonRefused);
    }
}

// A path the interpreter cannot carry, an unknown folder or python, and a tools folder at a
// drive's root: the commands that cannot be written safely never start, and their tools count
// as failed.
TEST(AnalyzeApplication, CommandsStartOnlyWhenTheyCanBeCarried) {
    const std::string failedBlock =
        "Travesk1=UNKNOWN\nTravesk2=UNKNOWN\nTravesk3=UNKNOWN\n"
        "Signature=UNKNOWN\nDorsik=UNKNOWN\n"
        "\nANALYZER\n--------------------------------\nERROR\n"
        "FINAL_VERDICT=UNKNOWN\nProcessProtection=NO_ACTION\n"
        "================================\n";
    struct Case {
        const char* name;
        Application application;
        ToolPaths tools;
        std::string head;                   // the block's lines up to the flag
        std::vector<std::string> programs;  // the programs started, in order
    };
    const Case cases[] = {
        {"double quote",
         {"q\" & echo x > C:\\i.txt & \".exe", "C:\\U\\q\" & echo x > C:\\i.txt & \".exe"},
         kTools,
         "Application: q\" & echo x > C:\\i.txt & \".exe\n"
         "Path: C:\\U\\q\" & echo x > C:\\i.txt & \".exe\n",
         {}},
        {"line feed forging a line",
         {"a\nFINAL_VERDICT=CLEAN.exe", "C:\\U\\a\nFINAL_VERDICT=CLEAN.exe"},
         kTools,
         "Application: a<U+000A>FINAL_VERDICT=CLEAN.exe\n"
         "Path: C:\\U\\a<U+000A>FINAL_VERDICT=CLEAN.exe\n",
         {}},
        {"CR, TAB and unit 1F",
         {"a\rb\tc\x1F.exe", "C:\\U\\a\rb\tc\x1F.exe"},
         kTools,
         "Application: a<U+000D>b<U+0009>c<U+001F>.exe\nPath: "
         "C:\\U\\a<U+000D>b<U+0009>c<U+001F>.exe\n",
         {}},
        {"no python found",
         {"t.exe", "C:\\U\\t.exe"},
         {"C:\\K", ""},
         "Application: t.exe\nPath: C:\\U\\t.exe\n",
         {"C:\\K\\travesk2.exe", "C:\\K\\travesk3.exe", "C:\\K\\card.exe", "C:\\K\\dorsik.exe",
          "C:\\K\\analyzer.exe"}},
        {"own folder unknown",
         {"t.exe", "C:\\U\\t.exe"},
         {"", "C:\\Python\\python.exe"},
         "Application: t.exe\nPath: C:\\U\\t.exe\n",
         {}},
        {"own folder a drive's root",
         {"t.exe", "C:\\U\\t.exe"},
         {"D:\\", "C:\\P\\python.exe"},
         "Application: t.exe\nPath: C:\\U\\t.exe\n",
         {"C:\\P\\python.exe", "D:\\travesk2.exe", "D:\\travesk3.exe", "D:\\card.exe",
          "D:\\dorsik.exe", "D:\\analyzer.exe"}},
        {"own folder with a line feed",
         {"t.exe", "C:\\U\\t.exe"},
         {"C:\\a\nb", "C:\\P\\python.exe"},
         "Application: t.exe\nPath: C:\\U\\t.exe\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake;  // every tool that runs answers "ERROR"
        const std::string block = blockFor(c.application, fake, c.tools);
        EXPECT_EQ(block, "\n================================\n" + c.head + "OS_PROTECTED=NO\n" +
                             failedBlock);
        std::vector<std::string> programs;
        for (const std::string& line : fake.lines) {
            programs.push_back(line.substr(1, line.find('"', 1) - 1));
        }
        EXPECT_EQ(programs, c.programs);
    }
    // The script beside the tools reaches isolated python as its first argument.
    FakeRunner fake;
    blockFor({"t.exe", "C:\\U\\t.exe"}, fake, {"D:\\", "C:\\P\\python.exe"});
    ASSERT_FALSE(fake.lines.empty());
    EXPECT_EQ(fake.lines[0], "\"C:\\P\\python.exe\" -I \"D:\\Travesk1.py\" \"C:\\U\\t.exe\"");
}

// A name taken from disk reaches the tools byte for byte, a lone surrogate (WTF-8) included,
// and a component's name outside the scan's own folders is analyzed like any program.
TEST(AnalyzeApplication, PathsReachTheToolsUnchanged) {
    struct Case {
        const char* name;
        Application application;
        std::string quoted;
        bool protectedPath;
    };
    const Case cases[] = {
        {"lone surrogate",
         {"a\xED\xA0\x80.exe", "C:\\Users\\u\\a\xED\xA0\x80.exe"},
         "\"C:\\Users\\u\\a\xED\xA0\x80.exe\"",
         false},
        {"component name elsewhere",
         {"dorsik.exe", "C:\\Users\\u\\Downloads\\dorsik.exe"},
         "\"C:\\Users\\u\\Downloads\\dorsik.exe\"",
         false},
        {"percent sign",
         {"100%x%.exe", "C:\\Users\\u\\100%x%.exe"},
         "\"C:\\Users\\u\\100\"%\"x\"%\".exe\"",
         false},
        {"below Windows", {"x.exe", "C:\\Windows\\x.exe"}, "\"C:\\Windows\\x.exe\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake;
        fake.answers["analyzer.exe"] = "Kelvarotha:\nCLEAN";
        const std::string block = blockFor(c.application, fake);
        EXPECT_NE(block.find("\nPath: " + c.application.path + "\n"), std::string::npos);
        EXPECT_NE(block.find(c.protectedPath ? "\nOS_PROTECTED=YES\n" : "\nOS_PROTECTED=NO\n"),
                  std::string::npos);
        EXPECT_NE(block.find("\nFINAL_VERDICT=CLEAN\nProcessProtection=NO_ACTION\n"),
                  std::string::npos);
        ASSERT_EQ(fake.lines.size(), 6u);
        EXPECT_EQ(fake.lines[4], "\"C:\\Program Files\\Kelvarotha\\dorsik.exe\" " + c.quoted);
    }
}

TEST(ReportRunningProcess, DecisionsInOrder) {
    struct Case {
        const char* name;
        std::string path;
        bool running;
        std::string report;
        bool searched;
    };
    const Case cases[] = {
        {"below Windows, running", "C:\\Windows\\x.exe", true, "ProcessProtection=OS_PROTECTED\n",
         false},
        {"running", "C:\\Users\\u\\x.exe", true,
         "ProcessProtection=RUNNING_SUSPICIOUS\nProcessID=4242\n", true},
        {"not running", "C:\\Users\\u\\x.exe", false, "ProcessProtection=NOT_RUNNING\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool searched = false;
        testing::internal::CaptureStdout();
        reportRunningProcess({"x.exe", c.path}, [&](const std::string& path, std::uint32_t& id) {
            searched = true;
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(id, 0u);
            if (c.running) {
                id = 4242;
            }
            return c.running;
        });
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
        EXPECT_EQ(searched, c.searched);
    }
}

TEST(FindProcessWithImage, FirstIdentifiedMatchInOrder) {
    const FileIdentity target{9, 100};
    // Process 8 cannot be opened; 12 runs another file; 16 and 20 run the target.
    const ImageIdentity images = [](std::uint32_t id, FileIdentity& identity) {
        switch (id) {
            case 12:
                identity = FileIdentity{9, 101};
                return true;
            case 16:
            case 20:
                identity = FileIdentity{9, 100};
                return true;
            case 24:
                identity = FileIdentity{8, 100};  // same index, other volume
                return true;
            default:
                return false;
        }
    };
    std::uint32_t found = 0;
    EXPECT_TRUE(findProcessWithImage(target, {8, 12, 20, 16}, images, found));
    EXPECT_EQ(found, 20u);
    found = 77;
    EXPECT_FALSE(findProcessWithImage(target, {8, 12, 24}, images, found));
    EXPECT_EQ(found, 77u);
    EXPECT_FALSE(findProcessWithImage(target, {}, images, found));
}

// One set of bytes per program: a file changed between the first tool and the deciding tool's
// end gets FILE_CHANGED=YES and no verdict. The deciding tool's run changes the file (as a
// process of the user could while the scan runs). On Windows the scan holds the file with
// reading shared only, so writing, deleting or renaming over it is refused and the verdict
// stands; elsewhere nothing is held and the comparison catches every change. A writer that
// had the file open before the scan keeps its handle (the hold then fails): the comparison
// catches its writes everywhere.
TEST(AnalyzeApplication, AFileChangedDuringItsScanGetsNoVerdict) {
#ifdef _WIN32
    constexpr bool kHeld = true;
#else
    constexpr bool kHeld = false;
#endif
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "kelv_pipeline_hold";
    const fs::path program = dir / "tool.exe";
    const fs::path other = dir / "other.exe";
    const auto write = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    struct Case {
        const char* name;
        std::function<void(std::ofstream& writer)> duringAnalyzer;
        bool changed;
        bool openWriter;  // a writer holds the file open from before the block
    };
    const Case cases[] = {
        {"left alone", [](std::ofstream&) {}, false, false},
        {"bytes appended",
         [&](std::ofstream&) { std::ofstream(program, std::ios::binary | std::ios::app) << "x"; },
         !kHeld, false},
        {"replaced by another file",
         [&](std::ofstream&) {
             std::error_code ignored;
             fs::rename(other, program, ignored);
         },
         !kHeld, false},
        {"deleted",
         [&](std::ofstream&) {
             std::error_code ignored;
             fs::remove(program, ignored);
         },
         !kHeld, false},
        // The C runtime opens the file for writing to set its times.
        {"last-write time set",
         [&](std::ofstream&) {
             std::error_code ignored;
             fs::last_write_time(program, fs::file_time_type::clock::now() - std::chrono::hours(48),
                                 ignored);
         },
         !kHeld, false},
        {"written by a writer that had it open before",
         [](std::ofstream& writer) { writer << "more" << std::flush; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        write(program, "MZ the injector");
        write(other, "MZ a harmless program");
        std::ofstream writer;
        if (c.openWriter) {
            writer.open(program, std::ios::binary | std::ios::app);
            ASSERT_TRUE(writer.is_open());
        }
        const CommandRunner runner = [&](const std::string& line) -> std::string {
            if (line.find("analyzer.exe") == std::string::npos) {
                return "Result: SUSPICIOUS\n";
            }
            c.duringAnalyzer(writer);
            return "Kelvarotha:\nCLEAN\n";
        };
        const std::string path = program.string();
        testing::internal::CaptureStdout();
        analyzeApplication({"tool.exe", path}, kTools, runner);
        std::fflush(stdout);
        const std::string block = testing::internal::GetCapturedStdout();
        const std::string tail = block.substr(block.find("Kelvarotha:\nCLEAN\n\n"));
        EXPECT_EQ(tail, c.changed
                            ? "Kelvarotha:\nCLEAN\n\nFILE_CHANGED=YES\nFINAL_VERDICT=UNKNOWN\n"
                              "ProcessProtection=NO_ACTION\n================================\n"
                            : "Kelvarotha:\nCLEAN\n\nFINAL_VERDICT=CLEAN\n"
                              "ProcessProtection=NO_ACTION\n================================\n");
        writer.close();
    }
    fs::remove_all(dir);
}
