/* A harmless program built as today's SDK headers build a cleaner: psapi's EnumProcesses links
   as K32EnumProcesses, a key tree is deleted with RegDeleteTreeW and a service stopped with
   ControlService. It calls nothing unless given five arguments, and then only on names that
   do not exist. */
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        puts("nothing to do");
        return 0;
    }
    DWORD ids[16];
    DWORD used = 0;
    K32EnumProcesses(ids, sizeof ids, &used);
    HANDLE none = OpenProcess(PROCESS_TERMINATE, FALSE, 0);
    if (none != NULL) {
        TerminateProcess(none, 1);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\kelvarotha-sample-that-does-not-exist");
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"kelvarotha-no-such-service", SERVICE_STOP);
    SERVICE_STATUS status;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    return 0;
}
