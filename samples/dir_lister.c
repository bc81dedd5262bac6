/* An ordinary program that starts the command interpreter to list a folder: cmd /c dir. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    char line[] = "cmd.exe /c dir /b \"%TEMP%\"";
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi;
    if (CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return 0;
}
