/* A harmless program that names a cleaner's nine functions and looks them up at run time
   instead of importing them. It only prints whether each was found; it never calls any. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    static const char* const kernel[] = {"CreateToolhelp32Snapshot", "Process32FirstW",
                                         "Process32NextW", "TerminateProcess", "DeleteFileW"};
    static const char* const advapi[] = {"RegDeleteKeyW", "OpenSCManagerW", "OpenServiceW",
                                         "ControlService"};
    HMODULE k = GetModuleHandleA("kernel32.dll");
    HMODULE a = LoadLibraryA("advapi32.dll");
    for (size_t i = 0; i < sizeof kernel / sizeof kernel[0]; ++i) {
        printf("%s: %s\n", kernel[i], k && GetProcAddress(k, kernel[i]) ? "yes" : "no");
    }
    for (size_t i = 0; i < sizeof advapi / sizeof advapi[0]; ++i) {
        printf("%s: %s\n", advapi[i], a && GetProcAddress(a, advapi[i]) ? "yes" : "no");
    }
    return 0;
}
