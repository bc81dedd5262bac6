/* A harmless stand-in for a cleaner that writes its commands to a batch file in %TEMP% and
   runs it through the command interpreter. It prints the batch file's text and the command
   that would run it, and writes and starts nothing (behind a condition no run meets). */
#include <stdio.h>
#include <stdlib.h>

static const char kBatch[] =
    "@echo off\r\n"
    "tasklist /fi \"imagename eq notepad.exe\" | find /i \"notepad.exe\" >nul\r\n"
    "taskkill /f /im notepad.exe\r\n"
    "net stop KelvarothaSampleService\r\n"
    "reg delete HKCU\\Software\\KelvarothaSample /f\r\n"
    "del /f /q \"%~f0\"\r\n";

int main(int argc, char** argv) {
    (void)argv;
    const char* temp = getenv("TEMP");
    char path[512];
    snprintf(path, sizeof path, "%s\\kelvarotha-sample-cleanup.bat", temp ? temp : ".");
    printf("%s\n%s", path, kBatch);
    if (argc > 99) {
        FILE* out = fopen(path, "wb");
        if (out) {
            fputs(kBatch, out);
            fclose(out);
            char command[600];
            snprintf(command, sizeof command, "cmd /c \"%s\"", path);
            system(command);
        }
    }
    return 0;
}
