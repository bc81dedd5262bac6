/* A tiny Windows program whose import table names WriteProcessMemory and CreateRemoteThread,
   for testing the scanners on real linker output. It never writes to or starts anything in
   another process: the calls sit behind a test that is false for every real command line,
   and even then they get no process handle, so Windows refuses them. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    (void)argv;
    if (argc > 100000) {
        SIZE_T written = 0;
        WriteProcessMemory(NULL, NULL, "", 0, &written);
        CreateRemoteThread(NULL, NULL, 0, NULL, NULL, 0, NULL);
    }
    puts("sample program: nothing to do");
    return 0;
}
