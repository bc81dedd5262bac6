/* A harmless program with a cleaner's imports whose service and registry functions are
   delay-loaded: ADVAPI32 is not in its import table, only in its delay-import table, and the
   program's own delay-load helper binds each function on its first call. It lists processes,
   could end one and deletes a file, a registry key and a service, but only ones that do not
   exist. It exits with 42 only when the delay-loaded OpenSCManagerA returned a handle: the
   exit code shows that the delay-import table was read and bound. */
#include <stdio.h>
#include <windows.h>
#include <tlhelp32.h>

int main(void) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    if (snapshot != INVALID_HANDLE_VALUE && Process32First(snapshot, &entry)) {
        do {
            ++count;
        } while (Process32Next(snapshot, &entry));
        CloseHandle(snapshot);
    }
    HANDLE none = OpenProcess(PROCESS_TERMINATE, FALSE, 0);
    if (none != NULL) {
        TerminateProcess(none, 1);
    }
    DeleteFileA("kelvarotha-sample-file-that-does-not-exist.tmp");
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\kelvarotha-sample-key-that-does-not-exist");
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (manager == NULL) {
        printf("%d processes; no service manager\n", count);
        return 1;
    }
    SC_HANDLE service = OpenServiceA(manager, "kelvarotha-no-such-service", SERVICE_STOP | DELETE);
    if (service != NULL) {
        SERVICE_STATUS status;
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    printf("%d processes; service manager bound\n", count);
    return 42;
}
