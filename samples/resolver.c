/* A harmless program that names the functions an injector uses (VirtualAllocEx,
   WriteProcessMemory, CreateRemoteThread) and looks them up at run time instead of importing
   them. It only prints whether each was found; it never calls any of them. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    static const char* const names[] = {"VirtualAllocEx", "WriteProcessMemory",
                                        "CreateRemoteThread"};
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        printf("%s found: %s\n", names[i],
               kernel != NULL && GetProcAddress(kernel, names[i]) != NULL ? "yes" : "no");
    }
    return 0;
}
