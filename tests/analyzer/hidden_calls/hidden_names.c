/* A harmless program that keeps the names of the functions it looks up in one of the two
   forms string deobfuscators undo, so that no name stands in the file, and hands each to
   GetProcAddress. It calls each function found only with arguments that name nothing and exits
   with 42 when every one was found and answered as such a call must.
     -DFORM_XOR: each name XOR-ed with the key 0x5A, zero included, decoded before the lookup
     -DFORM_STACK: each name written onto the stack one byte at a time
     -DNAMES_INJECTOR: the injection trio (else a cleaner's functions)
     -DNAMES_PLAIN: only GetTickCount and Sleep (the innocent twin)
     -DBROKEN: the decoding key is wrong (XOR) or one letter is wrong (stack) */
#include <string.h>
#include <windows.h>

#ifdef BROKEN
#define KEY 0x5B
#define WRONG 1
#else
#define KEY 0x5A
#define WRONG 0
#endif

#if defined(FORM_XOR)
/* The build passes each name's XOR-ed bytes as a string of \x escapes: XNAME_<NAME>. */
static void* find(HMODULE dll, const char* coded, size_t n) {
    char name[64];
    for (size_t i = 0; i < n && i < sizeof name; ++i) {
        name[i] = (char)(coded[i] ^ KEY);
    }
    name[sizeof name - 1] = 0;
    return (void*)GetProcAddress(dll, name);
}
#define FIND(dll, x) find(dll, x, sizeof x)
#else
/* STACK_<NAME> expands to a run of volatile stores, one per letter, into `s`. */
static void* findBuilt(HMODULE dll, volatile char* s) {
    return (void*)GetProcAddress(dll, (const char*)s);
}
#endif

int main(void) {
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    void* f[6] = {0};
#if defined(FORM_STACK)
    volatile char s[64];
#endif
#if defined(NAMES_PLAIN)
#if defined(FORM_XOR)
    f[0] = FIND(kernel32, XNAME_GETTICKCOUNT);
    f[1] = FIND(kernel32, XNAME_SLEEP);
#else
    STACK_GETTICKCOUNT;
    f[0] = findBuilt(kernel32, s);
    STACK_SLEEP;
    f[1] = findBuilt(kernel32, s);
#endif
    if (f[0] == NULL || f[1] == NULL) {
        return 3;
    }
    ((void(WINAPI*)(DWORD))f[1])(0);
    return ((DWORD(WINAPI*)(void))f[0])() != 0 ? 42 : 4;
#elif defined(NAMES_INJECTOR)
#if defined(FORM_XOR)
    f[0] = FIND(kernel32, XNAME_VIRTUALALLOCEX);
    f[1] = FIND(kernel32, XNAME_WRITEPROCESSMEMORY);
    f[2] = FIND(kernel32, XNAME_CREATEREMOTETHREAD);
#else
    STACK_VIRTUALALLOCEX;
    f[0] = findBuilt(kernel32, s);
    STACK_WRITEPROCESSMEMORY;
    f[1] = findBuilt(kernel32, s);
    STACK_CREATEREMOTETHREAD;
    f[2] = findBuilt(kernel32, s);
#endif
    if (f[0] == NULL || f[1] == NULL || f[2] == NULL) {
        return 3;
    }
    LPVOID(WINAPI * allocEx)(HANDLE, LPVOID, SIZE_T, DWORD, DWORD) = f[0];
    BOOL(WINAPI * write)(HANDLE, LPVOID, LPCVOID, SIZE_T, SIZE_T*) = f[1];
    HANDLE(WINAPI * remote)(HANDLE, LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                            LPVOID, DWORD, LPDWORD) = f[2];
    char* page = allocEx(GetCurrentProcess(), NULL, 4096, MEM_COMMIT, PAGE_READWRITE);
    SIZE_T done = 0;
    if (page == NULL || !write(GetCurrentProcess(), page, "kelv", 4, &done) || done != 4) {
        return 4;
    }
    return remote(NULL, NULL, 0, NULL, NULL, 0, NULL) == NULL ? 42 : 5;
#else
    HMODULE advapi32 = LoadLibraryA("advapi32.dll");
#if defined(FORM_XOR)
    f[0] = FIND(kernel32, XNAME_CREATETOOLHELP32SNAPSHOT);
    f[1] = FIND(kernel32, XNAME_PROCESS32NEXTW);
    f[2] = FIND(kernel32, XNAME_TERMINATEPROCESS);
    f[3] = FIND(kernel32, XNAME_DELETEFILEW);
    f[4] = FIND(advapi32, XNAME_OPENSCMANAGERW);
    f[5] = FIND(advapi32, XNAME_DELETESERVICE);
#else
    STACK_CREATETOOLHELP32SNAPSHOT;
    f[0] = findBuilt(kernel32, s);
    STACK_PROCESS32NEXTW;
    f[1] = findBuilt(kernel32, s);
    STACK_TERMINATEPROCESS;
    f[2] = findBuilt(kernel32, s);
    STACK_DELETEFILEW;
    f[3] = findBuilt(kernel32, s);
    STACK_OPENSCMANAGERW;
    f[4] = findBuilt(advapi32, s);
    STACK_DELETESERVICE;
    f[5] = findBuilt(advapi32, s);
#endif
    for (int i = 0; i < 6; ++i) {
        if (f[i] == NULL) {
            return 3;
        }
    }
    SetLastError(0);
    if (((BOOL(WINAPI*)(HANDLE, UINT))f[2])(NULL, 0) || GetLastError() != ERROR_INVALID_HANDLE) {
        return 6;
    }
    if (((BOOL(WINAPI*)(LPCWSTR))f[3])(L"C:\\kelv-no-such-folder\\no-such-file") ||
        GetLastError() != ERROR_PATH_NOT_FOUND) {
        return 7;
    }
    if (((BOOL(WINAPI*)(SC_HANDLE))f[5])(NULL) || GetLastError() != ERROR_INVALID_HANDLE) {
        return 8;
    }
    return 42;
#endif
}
