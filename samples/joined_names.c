/* A harmless program that keeps the injection functions' names in one string joined by
   separators and splits it at run time before looking each up, and keeps the same names as
   UTF-16 text converted before the lookup. It only prints whether each was found. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(void) {
    static char joined[] = "VirtualAllocEx;WriteProcessMemory;CreateRemoteThread";
    static const wchar_t* const wide[] = {L"VirtualProtectEx", L"WinExec"};
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    for (char* name = strtok(joined, ";"); name != NULL; name = strtok(NULL, ";")) {
        printf("%s: %s\n", name, kernel && GetProcAddress(kernel, name) ? "yes" : "no");
    }
    for (size_t i = 0; i < sizeof wide / sizeof wide[0]; ++i) {
        char name[64];
        WideCharToMultiByte(CP_ACP, 0, wide[i], -1, name, sizeof name, NULL, NULL);
        printf("%s: %s\n", name, kernel && GetProcAddress(kernel, name) ? "yes" : "no");
    }
    return 0;
}
