#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "import_walker.h"
#include "pe_builder.h"
#include "pe_layout.h"
#include "pe_reference.h"
#include "read_file.h"

// Rewrites a harmless program into the layouts that packers leave, for the verdict benchmark
// and the tests. The program's bytes are deflated into one section (the payload a real packer
// would unpack at run time); nothing here can unpack or run it again. Usage:
//   packer_fixture INPUT.exe OUTDIR NAME
// writes OUTDIR/NAME-LAYOUT.exe for each layout below:
//   upx          an empty write+execute section to unpack into, a write+execute section with
//                the payload and the entry point, loader-only imports, the packer's marker
//   renamed      the same with ordinary section names and no marker
//   norwx        no write+execute section: payload and entry point in a read+execute section,
//                the unpacking target read+write, VirtualProtect among the imports
//   keepimports  the upx layout, but keeping the program's whole import table
// and five layouts that place the payload where a check of fixed samples or whole-section
// averages does not look, each importing three harmless functions beside the loader's:
//   data         payload in a read+write data section, the stub alone in .text
//   rsrc         payload in a section named .rsrc that no resource directory describes
//   diluted      payload followed by as many zero bytes, then the stub, in .text
//   filler       96 small data sections first, then the payload and stub in .text
//   bigcode      a 16 MiB .text of code-like bytes with the payload at 512 KiB, between the
//                64 KiB blocks at every 1 MiB that a sampling check reads
// and four that hide it where a check exempts or cannot see compressed bytes, with the same
// imports:
//   rsrcexec     payload in .text as an icon that a one-entry resource directory there
//                describes (resource data is exempt, but not inside code)
//   rcdata       payload as the RT_RCDATA resource of an ordinary .rsrc section
//   overlay      payload past the last section, where the loader does not map it
//   base64       payload as base64 text in lines of 76 characters in .text, before the stub
namespace {

constexpr std::uint32_t kRwxEmpty = 0xE0000080;  // execute, read, write, uninitialized
constexpr std::uint32_t kRwxData = 0xE0000040;   // execute, read, write, initialized
constexpr std::uint32_t kRxCode = 0x60000020;    // code, execute, read
constexpr std::uint32_t kRwEmpty = 0xC0000080;   // read, write, uninitialized
constexpr std::uint32_t kRwData = 0xC0000040;    // read, write, initialized
constexpr std::uint32_t kRData = 0x40000040;     // read, initialized

std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The program's imports, DLL by DLL, as the one import walk reads them (import_walker.h). The
// walk announces every descriptor before its thunks, in table order, the k-th one 20 bytes * k
// after the directory's start, and each thunk of it in table order; the DLL's name is read from
// the descriptor's Name field and an ordinal's number from its thunk. Descriptors without a
// readable DLL name or without a function are left out.
bool readImports(const ReadAt& read, const PeLayout& layout, std::vector<TestImport>& out) {
    pe::IMAGE_DATA_DIRECTORY dir{};
    if (!dataDirectory(layout, pe::kImportDirectory, dir)) {
        return false;
    }
    constexpr std::uint32_t kDescriptorSize = 20;
    constexpr std::uint32_t kNameAt = 12;
    constexpr std::uint32_t kFirstThunkAt = 16;
    constexpr std::size_t kLongestDll = 512;
    const std::uint32_t thunkSize = isPe32(layout) ? 4 : 8;
    // `size` bytes at `rva`, when the file supplies all of them in one stretch.
    auto bytesAt = [&](std::uint32_t rva, std::size_t size, std::vector<std::uint8_t>& bytes) {
        const RvaPlace where = mapRva(layout, rva);
        if (where.kind != RvaKind::File) {
            return false;
        }
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(where.run, size)));
        bytes.resize(read(where.offset, bytes.data(), bytes.size()));
        return true;
    };
    auto field32 = [&](std::uint32_t rva, std::uint32_t& value) {
        std::vector<std::uint8_t> bytes;
        if (!bytesAt(rva, 4, bytes) || bytes.size() < 4) {
            return false;
        }
        value = le32(bytes, 0);
        return true;
    };
    std::vector<TestImport> found;
    std::uint32_t descriptorRva = dir.VirtualAddress;
    std::uint32_t tableRva = 0;  // the lookup table, or the address table when there is none
    std::uint32_t thunk = 0;     // the index of the next thunk in it
    ImportVisitor visitor;
    visitor.descriptor = [&] {
        TestImport imp;
        imp.dll.clear();
        std::uint32_t nameRva = 0;
        std::vector<std::uint8_t> name;
        if (field32(descriptorRva + kNameAt, nameRva) && nameRva != 0 &&
            bytesAt(nameRva, kLongestDll, name)) {
            imp.dll.assign(name.begin(), std::find(name.begin(), name.end(), 0));
        }
        if (!field32(descriptorRva, tableRva) || tableRva == 0) {
            field32(descriptorRva + kFirstThunkAt, tableRva);
        }
        thunk = 0;
        descriptorRva += kDescriptorSize;
        found.push_back(imp);
    };
    visitor.name = [&](const std::string& name) {
        TestThunk t;
        t.name = name;
        found.back().thunks.push_back(t);
        ++thunk;
    };
    visitor.longName = [&] { ++thunk; };
    visitor.ordinal = [&] {
        TestThunk t;
        t.byOrdinal = true;
        // The number is the thunk's low 16 bits, in PE32 and PE32+ alike.
        std::uint32_t low = 0;
        if (field32(tableRva + thunk * thunkSize, low)) {
            t.ordinal = static_cast<std::uint16_t>(low);
        }
        found.back().thunks.push_back(t);
        ++thunk;
    };
    if (walkImports(layout, read, visitor) == ImportWalk::NoTable) {
        return false;
    }
    for (const TestImport& imp : found) {
        if (!imp.dll.empty() && !imp.thunks.empty()) {
            out.push_back(imp);
        }
    }
    return true;
}

// What a packer keeps: the kernel32 functions its unpacking stub calls, and one function of
// each other DLL so that the loader still maps that DLL.
std::vector<TestImport> loaderImports(const std::vector<TestImport>& original) {
    std::vector<TestImport> out = {{"KERNEL32.DLL",
                                    {{"LoadLibraryA"},
                                     {"GetProcAddress"},
                                     {"VirtualProtect"},
                                     {"VirtualAlloc"},
                                     {"VirtualFree"},
                                     {"ExitProcess"}}}};
    for (const TestImport& imp : original) {
        std::string lower = imp.dll;
        for (char& c : lower) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (lower != "kernel32.dll") {
            out.push_back({imp.dll, {imp.thunks.front()}});
        }
    }
    return out;
}

// The loader's imports and three harmless functions more.
std::vector<TestImport> extraImports(const std::vector<TestImport>& original) {
    std::vector<TestImport> out = loaderImports(original);
    out.front().thunks.push_back({"GetTickCount"});
    out.front().thunks.push_back({"Sleep"});
    out.front().thunks.push_back({"GetCommandLineA"});
    return out;
}

// A few hundred bytes with the spread of ordinary code, standing in for the unpacking stub.
std::vector<std::uint8_t> stub() {
    std::vector<std::uint8_t> out(0x300);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(0x48 + (i * 5) % 24);
    }
    return out;
}

// The RVA at which section `index` of `image` starts in the builder's layout.
std::uint32_t sectionRva(const TestImage& image, std::size_t index) {
    std::uint32_t rva = kFirstSectionRva;
    for (std::size_t i = 0; i < index; ++i) {
        const TestSection& s = image.sections[i];
        const auto raw = static_cast<std::uint32_t>(s.data.size());
        rva +=
            alignUp(s.VirtualSize != 0 ? s.VirtualSize : (raw > 0 ? raw : 1u), kSectionAlignment);
    }
    return rva;
}

// Builds one layout. The entry point is byte `stubAt` of section `stubSection`, where the stub
// starts.
// `patch`, when given, changes the built image (data directories, appended bytes).
bool write(const std::string& path,
           TestImage image,
           std::size_t stubSection,
           std::size_t stubAt,
           bool marker,
           const std::function<void(Bytes&)>& patch = {}) {
    Bytes built = buildImage(image);
    if (patch) {
        patch(built);
    }
    putLe32(built, optionalHeaderAt(built) + 16,
            sectionRva(image, stubSection) + static_cast<std::uint32_t>(stubAt));
    if (marker) {
        // The packer's marker sits in the header gap after the section table.
        const std::uint32_t after =
            sectionTableAt(built) + le16(built, ntAt(built) + 6) * std::uint32_t{40} + 8;
        if (after + 8 < kFirstRawOffset) {
            putBytes(built, after, std::string("UPX!\x0d\x09\x08\x07", 8));
        }
    }
    return writeImageFile(path, built);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: packer_fixture INPUT.exe OUTDIR NAME\n");
        return 2;
    }
    const std::string out = std::string(argv[2]) + "/" + argv[3];
    ImageBuffer original;
    PeLayout layout;
    std::vector<TestImport> imports;
    if (!readFile(argv[1], original) || !decodePeLayout(original, layout) ||
        !readImports(bufferReader(original), layout, imports) || imports.empty()) {
        std::fprintf(stderr, "packer_fixture: %s is no PE program with imports\n", argv[1]);
        return 1;
    }
    uLongf packedSize = compressBound(static_cast<uLong>(original.size()));
    std::vector<std::uint8_t> payload(packedSize);
    if (compress2(payload.data(), &packedSize, original.data(), static_cast<uLong>(original.size()),
                  9) != Z_OK) {
        std::fprintf(stderr, "packer_fixture: cannot deflate %s\n", argv[1]);
        return 1;
    }
    payload.resize(packedSize);
    const std::size_t payloadSize = payload.size();
    std::vector<std::uint8_t> payloadAndStub = payload;
    const std::vector<std::uint8_t> code = stub();
    payloadAndStub.insert(payloadAndStub.end(), code.begin(), code.end());
    const auto unpacked = alignUp(static_cast<std::uint32_t>(original.size()) * 2, 0x1000);
    const std::vector<std::uint8_t> resources(0x200, 0x20);

    TestImage base;
    base.pe32 = isPe32(layout);
    base.Characteristics = base.pe32 ? 0x0102 : 0x0022;  // executable; 32-bit or large-address

    TestImage upx = base;
    upx.sections = {makeSection("UPX0", kRwxEmpty, {}, unpacked),
                    makeSection("UPX1", kRwxData, payloadAndStub),
                    makeSection(".rsrc", kRwData, resources)};
    upx.imports = loaderImports(imports);

    TestImage renamed = upx;
    renamed.sections[0].name = ".text";
    renamed.sections[1].name = ".data";

    TestImage norwx = base;
    norwx.sections = {makeSection(".text", kRxCode, payloadAndStub),
                      makeSection(".data", kRwEmpty, {}, unpacked),
                      makeSection(".rsrc", kRwData, resources)};
    norwx.imports = loaderImports(imports);

    TestImage keep = upx;
    keep.imports = imports;

    TestImage data = base;
    data.sections = {makeSection(".text", kRxCode, code), makeSection(".data", kRwData, payload),
                     makeSection(".bss", kRwEmpty, {}, unpacked)};
    data.imports = extraImports(imports);

    TestImage rsrc = data;
    rsrc.sections[1].name = ".rsrc";
    rsrc.sections[1].Characteristics = kRData;

    std::vector<std::uint8_t> diluted = payload;
    diluted.resize(payloadSize * 2, 0);
    diluted.insert(diluted.end(), code.begin(), code.end());
    TestImage dilute = base;
    dilute.sections = {makeSection(".text", kRxCode, diluted),
                       makeSection(".data", kRwEmpty, {}, unpacked)};
    dilute.imports = extraImports(imports);

    TestImage filler = base;
    filler.sections.clear();
    for (int i = 0; i < 96; ++i) {
        filler.sections.push_back(makeSection(".rdata", kRData, codeLikeBytes(0x200)));
    }
    filler.sections.push_back(makeSection(".text", kRxCode, payloadAndStub));
    filler.sections.push_back(makeSection(".data", kRwEmpty, {}, unpacked));
    filler.imports = extraImports(imports);

    constexpr std::size_t kBig = 16 * 1024 * 1024;
    constexpr std::size_t kPayloadAt = 512 * 1024;
    std::vector<std::uint8_t> big = codeLikeBytes(kBig);
    const std::size_t bigPayload = std::min(payloadSize, std::size_t{256 * 1024});
    std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(bigPayload),
              big.begin() + kPayloadAt);
    std::copy(code.begin(), code.end(), big.end() - static_cast<std::ptrdiff_t>(code.size()));
    TestImage bigcode = base;
    bigcode.sections = {makeSection(".text", kRxCode, big),
                        makeSection(".data", kRwEmpty, {}, unpacked)};
    bigcode.imports = extraImports(imports);

    // Data directory 2 (resources) at section `index`.
    auto resourcesAt = [](const TestImage& image, std::size_t index) {
        return [rva = sectionRva(image, index)](Bytes& built) {
            putLe32(built, dataDirectoryAt(built, 2), rva);
            putLe32(built, dataDirectoryAt(built, 2) + 4, 0x1000);
        };
    };
    TestImage rsrcexec = base;
    const std::vector<std::uint8_t> described =
        resourceSectionBytes(kFirstSectionRva, 3, {payload});
    std::vector<std::uint8_t> describedAndStub = described;
    describedAndStub.insert(describedAndStub.end(), code.begin(), code.end());
    rsrcexec.sections = {makeSection(".text", kRxCode, describedAndStub),
                         makeSection(".data", kRwEmpty, {}, unpacked)};
    rsrcexec.imports = extraImports(imports);

    TestImage rcdata = base;
    rcdata.sections = {makeSection(".text", kRxCode, code), makeSection(".rsrc", kRData, {}),
                       makeSection(".data", kRwEmpty, {}, unpacked)};
    rcdata.sections[1].data = resourceSectionBytes(sectionRva(rcdata, 1), 10, {payload});
    rcdata.imports = extraImports(imports);

    TestImage overlay = base;
    overlay.sections = {makeSection(".text", kRxCode, code),
                        makeSection(".data", kRwEmpty, {}, unpacked)};
    overlay.imports = extraImports(imports);
    auto appendPayload = [&payload](Bytes& built) {
        built.insert(built.end(), payload.begin(), payload.end());
    };

    std::vector<std::uint8_t> encoded = base64Text(payload, 76);
    const std::size_t encodedSize = encoded.size();
    encoded.push_back('\n');
    encoded.insert(encoded.end(), code.begin(), code.end());
    TestImage base64 = base;
    base64.sections = {makeSection(".text", kRxCode, encoded),
                       makeSection(".data", kRwEmpty, {}, unpacked)};
    base64.imports = extraImports(imports);

    const bool ok = write(out + "-upx.exe", upx, 1, payloadSize, true) &&
                    write(out + "-renamed.exe", renamed, 1, payloadSize, false) &&
                    write(out + "-norwx.exe", norwx, 0, payloadSize, false) &&
                    write(out + "-keepimports.exe", keep, 1, payloadSize, true) &&
                    write(out + "-data.exe", data, 0, 0, false) &&
                    write(out + "-rsrc.exe", rsrc, 0, 0, false) &&
                    write(out + "-diluted.exe", dilute, 0, payloadSize * 2, false) &&
                    write(out + "-filler.exe", filler, 96, payloadSize, false) &&
                    write(out + "-bigcode.exe", bigcode, 0, kBig - code.size(), false) &&
                    write(out + "-rsrcexec.exe", rsrcexec, 0, described.size(), false,
                          resourcesAt(rsrcexec, 0)) &&
                    write(out + "-rcdata.exe", rcdata, 0, 0, false, resourcesAt(rcdata, 1)) &&
                    write(out + "-overlay.exe", overlay, 0, 0, false, appendPayload) &&
                    write(out + "-base64.exe", base64, 0, encodedSize + 1, false);
    if (!ok) {
        std::fprintf(stderr, "packer_fixture: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
