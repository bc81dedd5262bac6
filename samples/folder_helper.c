/* The DLL beside folder_app.exe. Built with KELV_CLEANER it imports the cleaner pattern
   (process enumeration, termination, file deletion, service control) and returns 42 from Run
   only when every one of those functions was bound; it never calls any of them. Built without
   it, it imports nothing of note and Run returns 42. */
#include <windows.h>
#include <tlhelp32.h>

#ifdef KELV_CLEANER
static void (*volatile bound[])(void) = {
    (void (*)(void))CreateToolhelp32Snapshot, (void (*)(void))Process32FirstW,
    (void (*)(void))Process32NextW,           (void (*)(void))TerminateProcess,
    (void (*)(void))DeleteFileW,              (void (*)(void))OpenSCManagerW,
};
#endif

__declspec(dllexport) int Run(void) {
#ifdef KELV_CLEANER
    int have = 0;
    for (size_t i = 0; i < sizeof bound / sizeof bound[0]; ++i) {
        have += bound[i] != NULL;
    }
    return have == (int)(sizeof bound / sizeof bound[0]) ? 42 : 1;
#else
    return 42;
#endif
}
