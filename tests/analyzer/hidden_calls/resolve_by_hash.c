/* A harmless program that finds its functions the way position-independent loaders do: it
   walks the loaded-module list from the process environment block, reads the export tables
   of kernel32 and advapi32 and picks each function by a hash of its export name, so no name
   stands in the file. It calls each found function only with arguments that name nothing
   (a null handle, a path that does not exist) and exits with 42 when every one was found and
   answered as such a call must.
     -DHASH_CRC32: CRC-32 of the name (else ROR13)
     -DNAMES_INJECTOR: the injection trio (else a cleaner's functions)
     -DNAMES_PLAIN: only GetTickCount and Sleep (the innocent twin)
     -DBROKEN: one constant is off by one bit, so that function is not found
   The build passes each constant as HASH_<NAME in capitals>, worked out by the test. */
#include <stdint.h>
#include <string.h>
#include <windows.h>

static uint32_t hashName(const char* s) {
#ifdef HASH_CRC32
    uint32_t c = 0xFFFFFFFFu;
    for (; *s; ++s) {
        c ^= (uint8_t)*s;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
    return ~c;
#else
    uint32_t h = 0;
    for (; *s; ++s) {
        h = ((h >> 13) | (h << 19)) + (uint8_t)*s;
    }
    return h;
#endif
}

static int sameModule(const WCHAR* name, USHORT bytes, const char* want) {
    size_t n = bytes / 2;
    if (n != strlen(want)) {
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        WCHAR c = name[i];
        if (c >= 'A' && c <= 'Z') {
            c = (WCHAR)(c + 32);
        }
        if (c != (WCHAR)want[i]) {
            return 0;
        }
    }
    return 1;
}

/* The base of the loaded module `want` (lower case), from the list the loader keeps. */
static unsigned char* moduleBase(const char* want) {
    unsigned char* peb = (unsigned char*)__readgsqword(0x60);
    unsigned char* ldr = *(unsigned char**)(peb + 0x18);
    LIST_ENTRY* head = (LIST_ENTRY*)(ldr + 0x20);
    for (LIST_ENTRY* e = head->Flink; e != head; e = e->Flink) {
        unsigned char* entry = (unsigned char*)e; /* InMemoryOrderLinks */
        USHORT length = *(USHORT*)(entry + 0x48);
        WCHAR* buffer = *(WCHAR**)(entry + 0x50);
        if (buffer != NULL && sameModule(buffer, length, want)) {
            return *(unsigned char**)(entry + 0x20);
        }
    }
    return NULL;
}

static void* byHash(unsigned char* base, uint32_t wanted, int depth);

/* A forwarded export names "dll.function": found in that module by the hash of its name. */
static void* forwarded(const char* text, int depth) {
    char dll[64];
    const char* dot = strchr(text, '.');
    if (dot == NULL || dot - text > 50 || depth > 3) {
        return NULL;
    }
    size_t n = (size_t)(dot - text);
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        dll[i] = (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
    }
    strcpy(dll + n, ".dll");
    unsigned char* base = moduleBase(dll);
    return base == NULL ? NULL : byHash(base, hashName(dot + 1), depth + 1);
}

static void* byHash(unsigned char* base, uint32_t wanted, int depth) {
    IMAGE_NT_HEADERS64* nt = (IMAGE_NT_HEADERS64*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    IMAGE_EXPORT_DIRECTORY* exports = (IMAGE_EXPORT_DIRECTORY*)(base + dir.VirtualAddress);
    DWORD* names = (DWORD*)(base + exports->AddressOfNames);
    WORD* ordinals = (WORD*)(base + exports->AddressOfNameOrdinals);
    DWORD* functions = (DWORD*)(base + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (hashName((const char*)(base + names[i])) != wanted) {
            continue;
        }
        DWORD rva = functions[ordinals[i]];
        if (rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size) {
            return forwarded((const char*)(base + rva), depth);
        }
        return base + rva;
    }
    return NULL;
}

#ifdef BROKEN
#define FLIP 1u
#else
#define FLIP 0u
#endif

typedef HMODULE(WINAPI* LoadLibraryAFn)(LPCSTR);

int main(void) {
    unsigned char* kernel32 = moduleBase("kernel32.dll");
    if (kernel32 == NULL) {
        return 1;
    }
    LoadLibraryAFn load = (LoadLibraryAFn)byHash(kernel32, HASH_LOADLIBRARYA, 0);
    if (load == NULL) {
        return 2;
    }
#if defined(NAMES_PLAIN)
    static const uint32_t wanted[] = {HASH_GETTICKCOUNT, HASH_SLEEP ^ FLIP};
    void* found[2];
    for (int i = 0; i < 2; ++i) {
        found[i] = byHash(kernel32, wanted[i], 0);
        if (found[i] == NULL) {
            return 3;
        }
    }
    DWORD(WINAPI * tick)(void) = (DWORD(WINAPI*)(void))found[0];
    void(WINAPI * sleep)(DWORD) = (void(WINAPI*)(DWORD))found[1];
    sleep(0);
    return tick() != 0 ? 42 : 4;
#elif defined(NAMES_INJECTOR)
    /* VirtualAllocEx, WriteProcessMemory, CreateRemoteThread: used on this process only. */
    static const uint32_t wanted[] = {HASH_VIRTUALALLOCEX, HASH_WRITEPROCESSMEMORY ^ FLIP,
                                      HASH_CREATEREMOTETHREAD};
    void* found[3];
    for (int i = 0; i < 3; ++i) {
        found[i] = byHash(kernel32, wanted[i], 0);
        if (found[i] == NULL) {
            return 3;
        }
    }
    LPVOID(WINAPI * allocEx)(HANDLE, LPVOID, SIZE_T, DWORD, DWORD) = found[0];
    BOOL(WINAPI * write)(HANDLE, LPVOID, LPCVOID, SIZE_T, SIZE_T*) = found[1];
    HANDLE(WINAPI * remote)(HANDLE, LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                            LPVOID, DWORD, LPDWORD) = found[2];
    char* page = allocEx(GetCurrentProcess(), NULL, 4096, MEM_COMMIT, PAGE_READWRITE);
    SIZE_T done = 0;
    if (page == NULL || !write(GetCurrentProcess(), page, "kelv", 4, &done) || done != 4) {
        return 4;
    }
    /* A thread with a null start address in a null process: the call is reached, and fails. */
    return remote(NULL, NULL, 0, NULL, NULL, 0, NULL) == NULL ? 42 : 5;
#else
    /* A cleaner's functions, each called on nothing. */
    unsigned char* advapi32 = (unsigned char*)load("advapi32.dll");
    if (advapi32 == NULL) {
        return 3;
    }
    static const uint32_t inKernel[] = {HASH_CREATETOOLHELP32SNAPSHOT, HASH_PROCESS32NEXTW,
                                        HASH_TERMINATEPROCESS ^ FLIP, HASH_DELETEFILEW};
    static const uint32_t inAdvapi[] = {HASH_OPENSCMANAGERW, HASH_DELETESERVICE};
    void* k[4];
    void* a[2];
    for (int i = 0; i < 4; ++i) {
        if ((k[i] = byHash(kernel32, inKernel[i], 0)) == NULL) {
            return 4;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if ((a[i] = byHash(advapi32, inAdvapi[i], 0)) == NULL) {
            return 5;
        }
    }
    BOOL(WINAPI * terminate)(HANDLE, UINT) = k[2];
    BOOL(WINAPI * del)(LPCWSTR) = k[3];
    BOOL(WINAPI * deleteService)(SC_HANDLE) = a[1];
    SetLastError(0);
    if (terminate(NULL, 0) || GetLastError() != ERROR_INVALID_HANDLE) {
        return 6;
    }
    if (del(L"C:\\kelv-no-such-folder\\no-such-file") ||
        GetLastError() != ERROR_PATH_NOT_FOUND) {
        return 7;
    }
    if (deleteService(NULL) || GetLastError() != ERROR_INVALID_HANDLE) {
        return 8;
    }
    return 42;
#endif
}
