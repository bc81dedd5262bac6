/* A harmless program whose import table names URLDownloadToFileW and WinExec, as a downloader's
   would. It never downloads or starts anything: the calls sit behind a test that is false for
   every real command line, and even then they get an empty address and an empty command. */
#include <stdio.h>
#include <windows.h>
#include <urlmon.h>

int main(int argc, char** argv) {
    (void)argv;
    if (argc > 100000) {
        URLDownloadToFileW(NULL, L"", L"", 0, NULL);
        WinExec("", SW_HIDE);
    }
    puts("sample program: nothing to do");
    return 0;
}
