/* A harmless program that reaches another process's memory and threads the way injectors do
   through the native layer, but only ever on itself: it imports the ntdll functions by name,
   as the import library links them, and exits with 42 when every step worked.
     -DROUTE_SECTION: a section created, mapped into this process through the call that takes
                      a process handle, and a thread started on it with RtlCreateUserThread
     (else)           memory allocated and written with NtAllocateVirtualMemory and
                      NtWriteVirtualMemory, and a thread started with NtCreateThreadEx
     -DROUTE_PLAIN:   the innocent twin: VirtualAlloc, memcpy and CreateThread in its own process
     -DBROKEN:        the process handle is a null handle, so the first step fails */
#include <string.h>
#include <windows.h>
#include <winternl.h>

#ifdef BROKEN
#define TARGET ((HANDLE)0)
#else
#define TARGET GetCurrentProcess()
#endif

static volatile LONG ran = 0;

static DWORD WINAPI started(LPVOID p) {
    ran = p != NULL ? 1 : 2;
    return 0;
}

#if !defined(ROUTE_PLAIN)
NTSTATUS NTAPI NtAllocateVirtualMemory(HANDLE, PVOID*, ULONG_PTR, PSIZE_T, ULONG, ULONG);
NTSTATUS NTAPI NtWriteVirtualMemory(HANDLE, PVOID, const void*, SIZE_T, PSIZE_T);
NTSTATUS NTAPI NtCreateThreadEx(PHANDLE, ACCESS_MASK, PVOID, HANDLE, PVOID, PVOID, ULONG,
                                SIZE_T, SIZE_T, SIZE_T, PVOID);
NTSTATUS NTAPI NtCreateSection(PHANDLE, ACCESS_MASK, PVOID, PLARGE_INTEGER, ULONG, ULONG,
                               HANDLE);
NTSTATUS NTAPI NtMapViewOfSection(HANDLE, HANDLE, PVOID*, ULONG_PTR, SIZE_T, PLARGE_INTEGER,
                                  PSIZE_T, DWORD, ULONG, ULONG);
NTSTATUS NTAPI RtlCreateUserThread(HANDLE, PVOID, BOOLEAN, ULONG, SIZE_T, SIZE_T, PVOID, PVOID,
                                   PHANDLE, PVOID);
#endif

int main(void) {
    HANDLE thread = NULL;
    char* where = NULL;
#if defined(ROUTE_PLAIN)
    where = VirtualAlloc(NULL, 4096, MEM_COMMIT, PAGE_READWRITE);
    if (where == NULL) {
        return 1;
    }
    memcpy(where, "kelv", 4);
    thread = CreateThread(NULL, 0, started, where, 0, NULL);
#elif defined(ROUTE_SECTION)
    HANDLE section = NULL;
    LARGE_INTEGER size;
    size.QuadPart = 4096;
    if (NtCreateSection(&section, SECTION_ALL_ACCESS, NULL, &size, PAGE_READWRITE, SEC_COMMIT,
                        NULL) != 0) {
        return 1;
    }
    PVOID view = NULL;
    SIZE_T viewSize = 0;
    if (NtMapViewOfSection(section, TARGET, &view, 0, 0, NULL, &viewSize, 2 /* ViewUnmap */, 0,
                           PAGE_READWRITE) != 0) {
        return 2;
    }
    where = view;
    memcpy(where, "kelv", 4);
    if (RtlCreateUserThread(TARGET, NULL, FALSE, 0, 0, 0, (PVOID)started, where, &thread,
                            NULL) != 0) {
        return 3;
    }
#else
    PVOID base = NULL;
    SIZE_T size = 4096;
    if (NtAllocateVirtualMemory(TARGET, &base, 0, &size, MEM_COMMIT, PAGE_READWRITE) != 0) {
        return 1;
    }
    SIZE_T written = 0;
    if (NtWriteVirtualMemory(TARGET, base, "kelv", 4, &written) != 0 || written != 4) {
        return 2;
    }
    where = base;
    if (NtCreateThreadEx(&thread, THREAD_ALL_ACCESS, NULL, TARGET, (PVOID)started, where, 0, 0,
                         0, 0, NULL) != 0) {
        return 3;
    }
#endif
    if (thread == NULL || WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) {
        return 4;
    }
    return ran == 1 && memcmp(where, "kelv", 4) == 0 ? 42 : 5;
}
