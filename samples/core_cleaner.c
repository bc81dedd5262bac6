/* A harmless program with a cleaner's core and no service API (it would stop a service through
   sc.exe): it lists processes, could end one and deletes a file, but only a file and a process
   that do not exist. */
#include <stdio.h>
#include <windows.h>
#include <tlhelp32.h>

int main(void) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    if (snapshot != INVALID_HANDLE_VALUE && Process32FirstW(snapshot, &entry)) {
        do {
            ++count;
        } while (Process32NextW(snapshot, &entry));
        CloseHandle(snapshot);
    }
    HANDLE none = OpenProcess(PROCESS_TERMINATE, FALSE, 0);
    if (none != NULL) {
        TerminateProcess(none, 1);
    }
    DeleteFileW(L"kelvarotha-sample-file-that-does-not-exist.tmp");
    printf("%d processes\n", count);
    return 0;
}
