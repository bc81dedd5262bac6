#include "go_capabilities.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "go_builder.h"
#include "pe_reference.h"

namespace {

// .text: main.main at 0, the wrapper at 0x100, another package's function at 0x200.
constexpr std::uint32_t kText = 0x1000;
constexpr std::uint32_t kWrapper = 0x100;
constexpr std::uint32_t kOther = 0x200;
constexpr std::size_t kCodeSize = 0x300;

void call(Bytes& code, std::uint32_t at, std::uint32_t target) {
    code[at] = 0xE8;
    putLe32(code, at + 1, target - (at + 5));
}

// mov qword [rax+0x10], length; lea rcx, [rip+literal] (the order Go's compiler emits when it
// fills a string header).
void literal(Bytes& code, std::uint32_t at, std::uint32_t rva, std::uint32_t length) {
    const Bytes move = {0x48, 0xC7, 0x40, 0x10};
    std::copy(move.begin(), move.end(), code.begin() + at);
    putLe32(code, at + 4, length);
    code[at + 8] = 0x48;
    code[at + 9] = 0x8D;
    code[at + 10] = 0x0D;
    putLe32(code, at + 11, rva - (kText + at + 8 + 7));
}

GoCapabilities read(const Bytes& image) {
    PeLayout layout;
    EXPECT_TRUE(decodePeLayout(image, layout));
    return readGoCapabilities(layout, bufferReader(image), {"OpenSCManagerW", "VirtualAllocEx"});
}

}  // namespace

// What main's code calls and looks up, and what it does not.
TEST(GoCapabilities, MainCallsAndLiterals) {
    struct Case {
        const char* name;
        void (*edit)(Bytes& code);
        std::vector<std::string> calls;
        std::set<std::string> literals;
    };
    const Case cases[] = {
        {"nothing", [](Bytes&) {}, {}, {}},
        {"main calls the wrapper",
         [](Bytes& c) { call(c, 0x10, kWrapper); },
         {"syscall.TerminateProcess"},
         {}},
        {"another package calls it", [](Bytes& c) { call(c, kOther + 0x10, kWrapper); }, {}, {}},
        {"a call one byte past its entry", [](Bytes& c) { call(c, 0x10, kWrapper + 1); }, {}, {}},
        {"a call in main's last bytes",
         [](Bytes& c) { call(c, kWrapper - 5, kWrapper); },
         {"syscall.TerminateProcess"},
         {}},
        {"main loads a name with its length",
         [](Bytes& c) { literal(c, 0x20, goLiteralsRva(kCodeSize), 14); },
         {},
         {"OpenSCManagerW"}},
        {"the same bytes loaded with another length",
         [](Bytes& c) { literal(c, 0x20, goLiteralsRva(kCodeSize), 13); },
         {},
         {}},
        {"an address one byte into the name",
         [](Bytes& c) { literal(c, 0x20, goLiteralsRva(kCodeSize) + 1, 13); },
         {},
         {}},
        {"the next name of the blob",
         [](Bytes& c) { literal(c, 0x20, goLiteralsRva(kCodeSize) + 14, 14); },
         {},
         {"VirtualAllocEx"}},
        {"another package loads it",
         [](Bytes& c) { literal(c, kOther + 0x20, goLiteralsRva(kCodeSize), 14); },
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoTestImage program;
        program.functions = {
            {"main.main", 0}, {"syscall.TerminateProcess", kWrapper}, {"fmt.Println", kOther}};
        program.end = kCodeSize;
        program.code.assign(kCodeSize, 0x90);
        c.edit(program.code);
        // The names stand one after the other without separators, as Go keeps its literals.
        const std::string blob = "OpenSCManagerWVirtualAllocExTail";
        program.literals.assign(blob.begin(), blob.end());
        const GoCapabilities go = read(buildGoImage(program));
        EXPECT_TRUE(go.goProgram);
        EXPECT_EQ(go.calls, c.calls);
        EXPECT_EQ(go.literals, c.literals);
    }
}

// An image with no function table is no Go program; one whose table is damaged neither.
TEST(GoCapabilities, NoTableNoProgram) {
    TestImage plain;
    EXPECT_FALSE(read(buildImage(plain)).goProgram);
    GoTestImage program;
    program.functions = {{"main.main", 0}};
    program.end = 0x10;
    program.code.assign(0x10, 0x90);
    Bytes image = buildGoImage(program);
    EXPECT_TRUE(read(image).goProgram);
    // The table's first byte: its magic.
    const std::uint32_t section = sectionTableAt(image) + 40;
    const std::uint32_t rdata = le32(image, section + 20);
    image[rdata] = 0;
    EXPECT_FALSE(read(image).goProgram);
}
