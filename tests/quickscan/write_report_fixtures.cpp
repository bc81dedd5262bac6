// write_report_fixtures DIR: writes builder-made images into DIR, each NAME.exe with the whole
// expected report of each program, followed by its exit status, in NAME.travesk2 and
// NAME.travesk3. run_reports.sh runs the programs on them and compares byte for byte.
#include <fstream>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace {

constexpr std::uint32_t kRX = 0x60000020;
constexpr std::uint32_t kRW = 0xC0000040;
constexpr std::uint32_t kRWX = 0xE0000020;
constexpr std::uint32_t kWX = 0xA0000020;

struct Fixture {
    std::string name;
    Bytes image;
    std::string travesk2;
    std::string travesk3;
};

std::string t3(
    int rwx, int sections, const char* type, const char* debug, const char* verdict, int score) {
    return "RWX_SECTIONS=" + std::to_string(rwx) + "\nSECTIONS=" + std::to_string(sections) +
           "\nTYPE=" + type + "\nDEBUG_DIRECTORY=" + debug + "\nResult: " + verdict +
           "\nIndicators: " + std::to_string(score) + "\n";
}

TestImage sections(std::size_t count, std::uint32_t characteristics) {
    TestImage layout;
    TestSection s;
    s.Characteristics = characteristics;
    layout.sections.assign(count, s);
    return layout;
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 1;
    }
    const std::string dir = argv[1];
    const std::string unknown = "Result: UNKNOWN\n";
    const std::string clean0 = "Result: CLEAN\nIndicators: 0\n";
    std::vector<Fixture> fixtures;

    fixtures.push_back(
        {"plain", buildImage(TestImage{}), clean0, t3(0, 1, "EXE", "NONE", "CLEAN", 0)});
    {
        Bytes b(63, 0);
        b[0] = 'M';
        b[1] = 'Z';
        const std::string names = "WinExec VirtualAllocEx";
        b.insert(b.begin() + 2, names.begin(), names.end());
        b.resize(63);
        fixtures.push_back({"mz_63_bytes", b, unknown, unknown});
    }
    {
        Bytes b = buildImage(TestImage{});
        putLe32(b, 0x3C, 0x80000081);
        fixtures.push_back({"negative_lfanew", b, unknown, unknown});
    }
    {
        // travesk2 needs 24 bytes from e_lfanew, travesk3 the whole 264.
        Bytes b = imageWithText("WinExec");
        const std::string text = "WinExec VirtualAllocEx";
        putBytes(b, 2, text);
        b.resize(ntAt(b) + 263);
        fixtures.push_back({"nt_263_bytes", b, "Result: SUSPICIOUS\nIndicators: 2\n", unknown});
        b.resize(ntAt(b) + 24);
        fixtures.push_back({"nt_24_bytes", b, "Result: SUSPICIOUS\nIndicators: 2\n", unknown});
        b.resize(ntAt(b) + 23);
        fixtures.push_back({"nt_23_bytes", b, unknown, unknown});
    }
    {
        Bytes b = buildImage(TestImage{});
        b[ntAt(b) + 1] = 'X';
        fixtures.push_back({"bad_signature", b, unknown, unknown});
    }
    fixtures.push_back({"one_name_lower_case", imageWithText("createremotethread"),
                        "Result: UNKNOWN\nIndicators: 1\n", t3(0, 2, "EXE", "NONE", "CLEAN", 0)});
    {
        std::string ten;
        for (int k = 0; k < 10; ++k) {
            ten += "RegSetValueExW";
            ten += '\0';
        }
        fixtures.push_back({"one_name_ten_times", imageWithText(ten),
                            "Result: UNKNOWN\nIndicators: 1\n",
                            t3(0, 2, "EXE", "NONE", "CLEAN", 0)});
    }
    fixtures.push_back({"two_names", imageWithText(std::string("WinExec\0VirtualAllocExNuma", 26)),
                        "Result: SUSPICIOUS\nIndicators: 2\n",
                        t3(0, 2, "EXE", "NONE", "CLEAN", 0)});
    {
        const std::string all =
            "CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec "
            "URLDownloadToFileW RegSetValueExA";
        fixtures.push_back({"all_seven", imageWithText(all), "Result: SUSPICIOUS\nIndicators: 7\n",
                            t3(0, 2, "EXE", "NONE", "CLEAN", 0)});
        std::string wide;
        for (const char c : all) {
            wide += c;
            wide += '\0';
        }
        fixtures.push_back(
            {"all_seven_utf16", imageWithText(wide), clean0, t3(0, 2, "EXE", "NONE", "CLEAN", 0)});
        TestImage pe32;
        pe32.pe32 = true;
        pe32.debugDirectoryRva = 0x1000;
        fixtures.push_back({"pe32_all_seven", imageWithText(all, pe32),
                            "Result: SUSPICIOUS\nIndicators: 7\n",
                            t3(0, 2, "EXE", "PRESENT", "CLEAN", 0)});
    }
    {
        TestImage none = sections(1, kRX);
        none.sections.clear();
        fixtures.push_back(
            {"no_sections", buildImage(none), clean0, t3(0, 0, "EXE", "NONE", "UNKNOWN", 1)});
        fixtures.push_back({"sections_30", buildImage(sections(30, kRX)), clean0,
                            t3(0, 30, "EXE", "NONE", "CLEAN", 0)});
        fixtures.push_back({"sections_31", buildImage(sections(31, kRW)), clean0,
                            t3(0, 31, "EXE", "NONE", "UNKNOWN", 1)});
        TestImage five = sections(5, kRX);
        five.sections[1].Characteristics = kRWX;
        fixtures.push_back({"rwx_one_of_five", buildImage(five), clean0,
                            t3(1, 5, "EXE", "NONE", "SUSPICIOUS", 2)});
        five.sections[3].Characteristics = kWX;
        five.sections[4].Characteristics = kRWX;
        fixtures.push_back({"wx_three_of_five", buildImage(five), clean0,
                            t3(3, 5, "EXE", "NONE", "SUSPICIOUS", 2)});
        TestImage forty = sections(40, kRX);
        forty.sections[39].Characteristics = kWX;
        forty.Characteristics = 0x2022;
        forty.debugDirectoryRva = 0x1000;
        fixtures.push_back({"dll_forty_one_wx", buildImage(forty), clean0,
                            t3(1, 40, "DLL", "PRESENT", "SUSPICIOUS", 3)});
        TestImage debugSize;
        debugSize.debugDirectorySize = 28;
        fixtures.push_back({"debug_size_only", buildImage(debugSize), clean0,
                            t3(0, 1, "EXE", "NONE", "CLEAN", 0)});
    }
    {
        // 65,535 declared sections, two whole RWX headers inside the file, then its end.
        TestImage layout = sections(2, kRWX);
        Bytes b = buildImage(layout);
        putLe16(b, ntAt(b) + 6, 65535);
        b.resize(sectionTableAt(b) + 2 * 40 + 20);
        fixtures.push_back(
            {"table_past_end", b, clean0, t3(2, 65535, "EXE", "NONE", "SUSPICIOUS", 3)});
    }

    {
        // travesk2 reads 1 MiB at a time: names split across the first two seams, and one
        // ending on the file's last byte, in a 3 MiB file.
        constexpr std::size_t kMiB = std::size_t{1} << 20;
        Bytes b = buildImage(TestImage{});
        b.resize(3 * kMiB, '.');
        putBytes(b, kMiB - 3, "wINeXEC");
        putBytes(b, 2 * kMiB - 17, "CreateRemoteThreaD");
        putBytes(b, 3 * kMiB - 13, "RegSetValueEx");
        fixtures.push_back({"names_across_chunks", b, "Result: SUSPICIOUS\nIndicators: 3\n",
                            t3(0, 1, "EXE", "NONE", "CLEAN", 0)});
        // NT headers 2 MiB into the file, far past the first chunk; one name before them.
        TestImage deep;
        deep.e_lfanew = 2 * kMiB + 1;
        deep.sections[0].Characteristics = kRWX;
        Bytes d = buildImage(deep);
        putBytes(d, 0x40, "VirtualProtectEx");
        fixtures.push_back({"nt_headers_at_2_mib", d, "Result: UNKNOWN\nIndicators: 1\n",
                            t3(1, 1, "EXE", "NONE", "SUSPICIOUS", 2)});
    }

    bool ok = true;
    for (const Fixture& f : fixtures) {
        ok = writeImageFile(dir + "/" + f.name + ".exe", f.image) && ok;
        ok = writeText(dir + "/" + f.name + ".travesk2", f.travesk2 + "exit=0\n") && ok;
        ok = writeText(dir + "/" + f.name + ".travesk3", f.travesk3 + "exit=0\n") && ok;
    }
    return ok ? 0 : 1;
}
