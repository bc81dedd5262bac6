// Prints what the metadata reader finds in each file, for the comparison with monodis
// (clr_monodis_test.py): a status line, then one line per platform call and per member
// reference, tab-separated.
//   FILE <path> <status> <skipped rows>
//   P <module> <name>
//   M <namespace> <type> <member>
#include <cstdio>
#include <string>

#include "clr_metadata.h"
#include "file_stream.h"
#include "pe_reference.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        InputFile file;
        if (!openInputFile(argv[i], ReadPattern::Positioned, file)) {
            std::printf("FILE\t%s\tMISSING\t0\n", argv[i]);
            continue;
        }
        const ReadAt reader = readerFor(file);
        PeLayout layout;
        decodePeLayout(reader, file.size, layout);
        const ManagedImports read = readManagedImports(layout, reader);
        std::printf("FILE\t%s\t%s\t%zu\n", argv[i], clrReadName(read.status), read.skippedRows);
        for (const PlatformCall& call : read.platformCalls) {
            std::printf("P\t%s\t%s\n", call.module.c_str(), call.name.c_str());
        }
        for (const MemberReference& member : read.members) {
            std::printf("M\t%s\t%s\t%s\n", member.typeNamespace.c_str(), member.typeName.c_str(),
                        member.member.c_str());
        }
    }
    return 0;
}
