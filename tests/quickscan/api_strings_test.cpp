#include "api_strings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "naive_search.h"
#include "pe_builder.h"

using namespace std::string_literals;

namespace {

// A built PE32+ image with `text` in the raw data of a second section.
Bytes imageWithText(const std::string& text) {
    TestImage layout;
    TestSection data;
    data.name = ".rdata";
    data.Characteristics = 0x40000040;
    data.data.assign(text.begin(), text.end());
    layout.sections.push_back(data);
    return buildImage(layout);
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string utf16(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(ValidPE, SignatureTest) {
    struct Case {
        const char* name;
        void (*edit)(Bytes&);
        bool accepted;
    };
    const Case cases[] = {
        {"well-formed PE32+", [](Bytes&) {}, true},
        {"PE32 magic", [](Bytes& b) { putLe16(b, ntAt(b) + 24, 0x10B); }, true},
        {"magic not looked at", [](Bytes& b) { putLe16(b, ntAt(b) + 24, 0x107); }, true},
        {"63 bytes", [](Bytes& b) { b.resize(63); }, false},
        {"64 bytes, e_lfanew 0",
         [](Bytes& b) {
             b.resize(64);
             putLe32(b, 0x3C, 0);
         },
         false},
        {"not MZ", [](Bytes& b) { b[1] = 'X'; }, false},
        {"e_lfanew top bit set", [](Bytes& b) { putLe32(b, 0x3C, 0x80000081); }, false},
        {"e_lfanew largest positive", [](Bytes& b) { putLe32(b, 0x3C, 0x7FFFFFFF); }, false},
        {"e_lfanew at the end",
         [](Bytes& b) { putLe32(b, 0x3C, static_cast<std::uint32_t>(b.size())); }, false},
        {"exactly 24 bytes from e_lfanew", [](Bytes& b) { b.resize(ntAt(b) + 24); }, true},
        {"23 bytes from e_lfanew", [](Bytes& b) { b.resize(ntAt(b) + 23); }, false},
        {"signature PE\\0\\1", [](Bytes& b) { b[ntAt(b) + 3] = 1; }, false},
        {"signature pe in lower case", [](Bytes& b) { b[ntAt(b)] = 'p'; }, false},
        {"NT headers overlapping the DOS header",
         [](Bytes& b) {
             putLe32(b, 0x3C, 0x10);
             putBytes(b, 0x10, std::string("PE\0\0", 4));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = buildImage(TestImage{});
        c.edit(image);
        EXPECT_EQ(validPE(image), c.accepted);
    }
}

TEST(ContainsText, Cases) {
    struct Case {
        const char* name;
        std::string buffer;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {"exact", "xxWinExecxx", "WinExec", true},
        {"buffer in upper case", "xxWINEXECxx", "WinExec", true},
        {"buffer in lower case", "winexec", "WinExec", true},
        {"text in upper case", "xxwinexecxx", "WINEXEC", true},
        {"at the very start", "WinExec and more", "winexec", true},
        {"at the very end", "more and WinExec", "winexec", true},
        {"last byte cut off", "more and WinExe", "winexec", false},
        {"buffer one byte shorter than text", "WinExe", "WinExec", false},
        {"buffer as long as text", "WINEXEC", "winexec", true},
        {"empty text", "WinExec", "", false},
        {"empty buffer", "", "a", false},
        {"partial matches before the real one", "WinExWinExeWinExec", "winexec", true},
        {"UTF-16 only", utf16("WinExec"), "WinExec", false},
        {"'@' is not '`'", "@", "`", false},
        {"'[' is not '{'", "[", "{", false},
        {"'`' found as itself", "x`x", "`", true},
        {"Latin-1 letters are not folded", "\xC1", "\xE1", false},
        {"text with a zero byte", std::string("ab\0cd", 5), std::string("AB\0CD", 5), true},
        {"one letter", "....Q", "q", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(containsText(bytesOf(c.buffer), c.text), c.found);
    }
}

// The fast scan jumps over blocks of start offsets; it must answer exactly as the plain loop
// for every buffer, including occurrences that straddle block edges or end at the last byte.
TEST(ContainsText, AgreesWithThePlainLoop) {
    std::mt19937 random(20261213);
    const std::string alphabet = std::string("aAbB@`[{\xC1\xE1", 10) + std::string(1, '\0');
    auto pick = [&](std::size_t n) {
        std::string s;
        for (std::size_t k = 0; k < n; ++k) {
            s += alphabet[random() % alphabet.size()];
        }
        return s;
    };
    int found = 0;
    for (int round = 0; round < 30000; ++round) {
        const std::string text = pick(1 + random() % 4);
        const std::string buffer = pick(random() % 200);
        const bool expected = naiveContainsText(bytesOf(buffer), text);
        found += expected ? 1 : 0;
        ASSERT_EQ(containsText(bytesOf(buffer), text), expected)
            << "round " << round << " text length " << text.size();
    }
    EXPECT_GT(found, 1000) << "the random inputs should hit both answers";
    EXPECT_LT(found, 29000);

    // One name planted at every offset of buffers around the block sizes, in mixed case,
    // on a background of bytes that share its first or last letter.
    for (std::size_t size = 16; size <= 200; ++size) {
        for (std::size_t at = 0; at + 7 <= size; ++at) {
            std::string buffer(size, 'w');
            for (std::size_t k = 1; k < size; k += 3) {
                buffer[k] = 'C';
            }
            buffer.replace(at, 7, "wINeXeC");
            ASSERT_TRUE(containsText(bytesOf(buffer), "WinExec")) << size << " " << at;
            buffer[at + 6] = 'x';
            ASSERT_EQ(containsText(bytesOf(buffer), "WinExec"),
                      naiveContainsText(bytesOf(buffer), "WinExec"))
                << size << " " << at;
        }
    }
}

TEST(CountIndicators, Names) {
    struct Case {
        const char* name;
        std::string text;
        int count;
    };
    std::string tenTimes;
    for (int k = 0; k < 10; ++k) {
        tenTimes += std::string("RegSetValueExW\0", 15);
    }
    const Case cases[] = {
        {"none", "GetProcAddress LoadLibraryW VirtualAlloc VirtualProtect", 0},
        {"lower case only", "createremotethread", 1},
        {"RegSetValueExW ten times", tenTimes, 1},
        {"two names", "WinExec\0VirtualAllocEx"s, 2},
        {"VirtualAllocExNuma alone", "VirtualAllocExNuma", 1},
        {"wide and ANSI forms", "URLDownloadToFileW RegSetValueExA", 2},
        {"all seven",
         "CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec "
         "URLDownloadToFileA RegSetValueExW",
         7},
        {"all seven as UTF-16 only",
         utf16("CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec "
               "URLDownloadToFileA RegSetValueExW"),
         0},
        {"split by a zero byte", std::string("Win\0Exec", 8), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countIndicators(imageWithText(c.text)), c.count);
    }
    TestImage pe32;
    pe32.pe32 = true;
    pe32.sections[0].data = bytesOf("WinExec VirtualProtectEx");
    EXPECT_EQ(countIndicators(buildImage(pe32)), 2) << "a PE32 image is scanned alike";
}
