/* A harmless program whose import table shows the full cleaner pattern: process enumeration,
   process termination, file deletion and service control. It only prints where each function
   was bound; it never calls any of them. */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>

int main(void) {
    const struct {
        const char* name;
        void (*address)(void);
    } bound[] = {
        {"CreateToolhelp32Snapshot", (void (*)(void))CreateToolhelp32Snapshot},
        {"Process32FirstW", (void (*)(void))Process32FirstW},
        {"Process32NextW", (void (*)(void))Process32NextW},
        {"TerminateProcess", (void (*)(void))TerminateProcess},
        {"DeleteFileW", (void (*)(void))DeleteFileW},
        {"OpenSCManagerW", (void (*)(void))OpenSCManagerW},
    };
    for (size_t i = 0; i < sizeof bound / sizeof bound[0]; ++i) {
        printf("%s bound: %s\n", bound[i].name, bound[i].address != NULL ? "yes" : "no");
    }
    return 0;
}
