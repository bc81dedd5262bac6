// The metadata reader's benchmark helper.
//   bench_metadata write DIR        writes the hostile assemblies into DIR
//   bench_metadata time RUNS FILE...  for each file: the best of RUNS reads (open, layout,
//                                   metadata) in ms, the status and what was found
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clr_builder.h"
#include "clr_metadata.h"
#include "file_stream.h"
#include "pe_builder.h"
#include "pe_reference.h"

namespace {

// A short table stream that declares 2^24 rows in every table the reader reads.
Bytes rowsPastTheStream() {
    ClrBuilder b;
    b.typeRef("System.Diagnostics", "Process");
    for (int t : {clr_table::TypeRef, clr_table::MethodDef, clr_table::MemberRef,
                  clr_table::ModuleRef, clr_table::ImplMap}) {
        b.declaredRows[t] = 1u << 24;
    }
    return buildClrImage(b.metadata()).image;
}

// More MemberRef rows than the reader keeps, all naming a framework member.
Bytes entryBound() {
    ClrBuilder b;
    const std::uint32_t process = b.typeRef("System.Diagnostics", "Process");
    for (std::size_t i = 0; i <= kMaxClrEntries; ++i) {
        b.memberRef(typeRefParent(process), "Kill");
    }
    return buildClrImage(b.metadata()).image;
}

// MemberRef rows whose names are the suffixes of one 1,024-byte name, type and member: each
// row is about 3 KiB of names, until the bound on name bytes stops the read.
Bytes longNames() {
    ClrBuilder b;
    const std::uint32_t at = b.string(std::string(kMaxClrNameLength, 'N'));
    for (std::uint32_t i = 0; i < 200000; ++i) {
        b.row(clr_table::TypeRef, {assemblyRefScope(1), at + i % 1000, at + (i * 7) % 1000});
        b.row(clr_table::MemberRef, {typeRefParent(i + 1), at + (i * 13) % 1000, 0});
    }
    return buildClrImage(b.metadata()).image;
}

// A user-string heap of 16 MiB of near misses of the WMI class name.
Bytes userStringNearMisses() {
    ClrBuilder b;
    b.typeRef("System.Diagnostics", "Process");
    std::u16string text;
    while (text.size() < 8000) {
        text += u"Win32_Processx Win32_Proces ";
    }
    for (int i = 0; i < 1000; ++i) {
        b.userString(text);
    }
    return buildClrImage(b.metadata()).image;
}

int writeCases(const std::string& dir) {
    struct Case {
        const char* name;
        Bytes (*build)();
    };
    const Case cases[] = {
        {"rows-past-the-stream.exe", rowsPastTheStream},
        {"entry-bound.exe", entryBound},
        {"long-names.exe", longNames},
        {"user-string-near-misses.exe", userStringNearMisses},
    };
    for (const Case& c : cases) {
        if (!writeImageFile(dir + "/" + c.name, c.build())) {
            std::fprintf(stderr, "cannot write %s\n", c.name);
            return 1;
        }
    }
    return 0;
}

int timeFiles(int runs, int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        double best = -1;
        ManagedImports read;
        std::uint64_t size = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            InputFile file;
            if (!openInputFile(paths[i], ReadPattern::Positioned, file)) {
                std::fprintf(stderr, "cannot open %s\n", paths[i]);
                return 1;
            }
            size = file.size;
            const ReadAt reader = readerFor(file);
            PeLayout layout;
            decodePeLayout(reader, file.size, layout);
            read = readManagedImports(layout, reader);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (best < 0 || ms < best) {
                best = ms;
            }
        }
        std::printf("%10.3f ms %10llu bytes  %-10s %6zu calls %6zu members  %s\n", best,
                    static_cast<unsigned long long>(size), clrReadName(read.status),
                    read.platformCalls.size(), read.members.size(), paths[i]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 3) {
        return writeCases(argv[2]);
    }
    if (mode == "time" && argc >= 4) {
        return timeFiles(std::max(1, std::atoi(argv[2])), argc - 3, argv + 3);
    }
    std::fprintf(stderr, "usage: bench_metadata write DIR | bench_metadata time RUNS FILE...\n");
    return 2;
}
