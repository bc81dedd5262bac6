#include "check_logic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Answers each command by the file name of the program it starts (the first quoted piece).
CommandRunner answering(const std::map<std::string, std::string>& answers) {
    return [answers](const std::string& line) {
        const std::string program = line.substr(1, line.find('"', 1) - 1);
        const auto found = answers.find(program.substr(program.find_last_of('\\') + 1));
        return found == answers.end() ? std::string("ERROR") : found->second;
    };
}

}  // namespace

TEST(CheckLogic, PeFilesByTheirHeaders) {
    const fs::path dir = fs::temp_directory_path() / "kelv_check_logic_test";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.exe");
    const Bytes image = buildImage(TestImage{});
    const std::uint32_t nt = ntAt(image);
    struct Case {
        const char* name;
        Bytes bytes;
        bool pe;
    };
    Bytes signatureLast(image.begin(), image.begin() + nt + 4);
    Bytes oneShort(image.begin(), image.begin() + nt + 3);
    Bytes farOffset = image;
    putLe32(farOffset, 0x3C, 0xFFFFFFF0u);
    Bytes badSignature = image;
    badSignature[nt + 2] = 'X';
    Bytes zm = image;
    zm[0] = 'Z';
    zm[1] = 'M';
    const Case cases[] = {
        {"a built image", image, true},
        {"cut right after the signature", signatureLast, true},
        {"cut inside the signature", oneShort, false},
        {"e_lfanew far past the end", farOffset, false},
        {"PE\\0X instead of PE\\0\\0", badSignature, false},
        {"ZM, not MZ", zm, false},
        {"MZ alone", bytesOf("MZ"), false},
        {"a DOS header's size of MZ and zeros", Bytes{'M', 'Z', 0, 0}, false},
        {"text", bytesOf("hello, this is no program at all, only some words of text\n"), false},
        {"empty", Bytes{}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / ("f" + std::to_string(n++) + ".dat");
        writeBytes(file, c.bytes);
        EXPECT_EQ(isPeFile(file.string()), c.pe);
    }
    EXPECT_FALSE(isPeFile((dir / "missing.exe").string()));
    EXPECT_FALSE(isPeFile((dir / "folder.exe").string()));
    fs::remove_all(dir);
}

TEST(CheckLogic, ExitStatusOfTheVerdicts) {
    struct Case {
        std::vector<std::string> verdicts;
        int status;
    };
    const Case cases[] = {
        {{}, 0},
        {{"CLEAN"}, 0},
        {{"CLEAN", "CLEAN"}, 0},
        {{"CLEAN", "SUSPICIOUS"}, 1},
        {{"UNKNOWN", "SUSPICIOUS", "CLEAN"}, 1},
        {{"CLEAN", "UNKNOWN"}, 2},
        {{"UNKNOWN"}, 2},
        // Anything but the three words is no clean verdict.
        {{"CLEAN", ""}, 2},
        {{"clean"}, 2},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& v : c.verdicts) {
            trace += "[" + v + "]";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(checkStatus(c.verdicts), c.status);
    }
}

TEST(CheckLogic, VerdictComesFromTheDecidingTool) {
    const std::string clean = "Result: CLEAN\n";
    struct Case {
        const char* name;
        std::string folder;
        std::string path;
        std::map<std::string, std::string> answers;
        const char* verdict;
    };
    const Case cases[] = {
        {"suspicious",
         "C:\\Kel",
         "D:\\setup.exe",
         {{"travesk2.exe", clean}, {"analyzer.exe", "Kelvarotha:\nSUSPICIOUS\n"}},
         "SUSPICIOUS"},
        {"clean",
         "C:\\Kel",
         "D:\\setup.exe",
         {{"analyzer.exe", "Score: 0\nKelvarotha:\nCLEAN\n"}},
         "CLEAN"},
        {"a tools folder with its separator",
         "C:\\Kel\\",
         "D:\\setup.exe",
         {{"analyzer.exe", "Kelvarotha:\nCLEAN\n"}},
         "CLEAN"},
        {"no marker", "C:\\Kel", "D:\\a.scr", {{"analyzer.exe", "Decision: none\n"}}, "UNKNOWN"},
        {"the deciding tool fails", "C:\\Kel", "D:\\a.dll", {}, "UNKNOWN"},
        // Another tool's output holding the marker is no verdict.
        {"a marker from another tool",
         "C:\\Kel",
         "D:\\a.exe",
         {{"travesk2.exe", "Kelvarotha:\nCLEAN\n"}, {"analyzer.exe", "ERROR"}},
         "UNKNOWN"},
        {"no tools folder", "", "D:\\a.exe", {{"analyzer.exe", "Kelvarotha:\nCLEAN\n"}}, "UNKNOWN"},
        {"a path no command can carry",
         "C:\\Kel",
         "D:\\q\".exe",
         {{"analyzer.exe", "Kelvarotha:\nCLEAN\n"}},
         "UNKNOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolPaths tools;
        tools.folder = c.folder;
        testing::internal::CaptureStdout();
        const std::string verdict =
            checkApplication(Application{"x", c.path}, tools, answering(c.answers));
        const std::string block = testing::internal::GetCapturedStdout();
        EXPECT_EQ(verdict, c.verdict);
        // The block's own verdict line says the same.
        EXPECT_NE(block.find(std::string("FINAL_VERDICT=") + c.verdict + "\n"), std::string::npos)
            << block;
    }
}

TEST(CheckLogic, TrailingSeparators) {
    struct Case {
        const char* path;
        const char* trimmed;
    };
    const Case cases[] = {
        {"D:\\", "D:"},         {"D:\\Downloads\\", "D:\\Downloads"},
        {"D:\\a\\\\", "D:\\a"}, {"D:/a/", "D:/a"},
        {"D:\\a", "D:\\a"},     {"\\\\server\\share\\", "\\\\server\\share"},
        {"\\", "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(withoutTrailingSeparators(c.path), c.trimmed);
    }
}
