/* A harmless program that imports process enumeration, process termination and directory
   removal but no service-control function. It only prints where each function was bound; it
   never calls any of them. */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>

int main(void) {
    const struct {
        const char* name;
        void (*address)(void);
    } bound[] = {
        {"CreateToolhelp32Snapshot", (void (*)(void))CreateToolhelp32Snapshot},
        {"Process32First", (void (*)(void))Process32First},
        {"Process32Next", (void (*)(void))Process32Next},
        {"TerminateProcess", (void (*)(void))TerminateProcess},
        {"RemoveDirectoryW", (void (*)(void))RemoveDirectoryW},
    };
    for (size_t i = 0; i < sizeof bound / sizeof bound[0]; ++i) {
        printf("%s bound: %s\n", bound[i].name, bound[i].address != NULL ? "yes" : "no");
    }
    return 0;
}
