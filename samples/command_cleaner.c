/* A harmless stand-in for a cleaner made of commands: it imports no process, file, registry or
   service function, only the means to start a program, and holds the command lines a cleaner
   runs (list and end processes, stop and delete a service, delete a registry key and files).
   It prints them and starts none of them (the start is behind a condition no run meets).
   Built three ways: as ASCII text (default), as UTF-16 text (-DKELV_WIDE) and with each
   command's program name split in two literals joined at run time (-DKELV_SPLIT). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#ifdef KELV_WIDE
static const wchar_t* const kCommands[] = {
    L"tasklist /fi \"imagename eq notepad.exe\"",
    L"taskkill /f /im notepad.exe",
    L"sc stop KelvarothaSampleService",
    L"sc delete KelvarothaSampleService",
    L"reg delete HKCU\\Software\\KelvarothaSample /f",
    L"del /f /q \"%TEMP%\\kelvarotha-sample.tmp\"",
};
#define COUNT (sizeof kCommands / sizeof kCommands[0])
static void start(int argc, const wchar_t* line) {
    wchar_t buffer[512];
    wcsncpy(buffer, line, 511);
    buffer[511] = 0;
    wprintf(L"%ls\n", buffer);
    if (argc > 99) {
        STARTUPINFOW si = {sizeof si};
        PROCESS_INFORMATION pi;
        CreateProcessW(NULL, buffer, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
    }
}
int main(int argc, char** argv) {
    (void)argv;
    for (size_t i = 0; i < COUNT; ++i) {
        start(argc, kCommands[i]);
    }
    return 0;
}
#else
#ifdef KELV_SPLIT
/* Each command in two pieces, joined into one command line at run time; the compiler lays the
   two literals out one after the other. */
static void run(int argc, const char* head, const char* tail);
int main(int argc, char** argv) {
    (void)argv;
    run(argc, "tas", "klist /fi \"imagename eq notepad.exe\"");
    run(argc, "task", "kill /f /im notepad.exe");
    run(argc, "sc st", "op KelvarothaSampleService");
    run(argc, "sc del", "ete KelvarothaSampleService");
    run(argc, "reg de", "lete HKCU\\Software\\KelvarothaSample /f");
    run(argc, "del /f", " /q \"%TEMP%\\kelvarotha-sample.tmp\"");
    return 0;
}
static void run(int argc, const char* head, const char* tail) {
    char line[512];
    snprintf(line, sizeof line, "%s%s", head, tail);
    printf("%s\n", line);
    if (argc > 99) {
        STARTUPINFOA si = {sizeof si};
        PROCESS_INFORMATION pi;
        CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
    }
}
#else
static const char* const kCommands[] = {
    "tasklist /fi \"imagename eq notepad.exe\"",
    "taskkill /f /im notepad.exe",
    "sc stop KelvarothaSampleService",
    "sc delete KelvarothaSampleService",
    "reg delete HKCU\\Software\\KelvarothaSample /f",
    "del /f /q \"%TEMP%\\kelvarotha-sample.tmp\"",
};
int main(int argc, char** argv) {
    (void)argv;
    for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i) {
        char line[512];
        snprintf(line, sizeof line, "%s", kCommands[i]);
        printf("%s\n", line);
        if (argc > 99) {
            STARTUPINFOA si = {sizeof si};
            PROCESS_INFORMATION pi;
            CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
        }
    }
    return 0;
}
#endif
#endif
