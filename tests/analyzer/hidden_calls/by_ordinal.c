/* A harmless program whose functions are imported by ordinal only, so that no function name
   stands in its import table: the build links it with an import library made from a .def
   file that lists each function with an ordinal and NONAME. It calls each function only with
   arguments that name nothing and exits with 42 when the loader bound them all.
     -DPLAIN: the innocent twin: WSAStartup and WSACleanup from ws2_32 by ordinal, as sockets
              programs are linked
     (else)   OpenSCManagerW and DeleteService from advapi32 by ordinal
   A broken twin is linked with an ordinal advapi32 does not export: the loader refuses it. */
#include <windows.h>
#ifdef PLAIN
#include <winsock2.h>
#endif

int main(void) {
#ifdef PLAIN
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 1;
    }
    return WSACleanup() == 0 ? 42 : 2;
#else
    SetLastError(0);
    if (DeleteService(NULL) || GetLastError() != ERROR_INVALID_HANDLE) {
        return 1;
    }
    /* Bound by the loader, which refuses to start the program otherwise; read, not called. */
    void* volatile manager = (void*)OpenSCManagerW;
    return manager != NULL ? 42 : 2;
#endif
}
