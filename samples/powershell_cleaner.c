/* A harmless stand-in for a cleaner that hands its work to PowerShell as an encoded command
   (base64 of the UTF-16 script): end a process, stop a service, delete a registry value. The
   script, decoded:
     Get-Process notepad -ErrorAction SilentlyContinue | Stop-Process -Force;
     Stop-Service -Name Spooler; Remove-ItemProperty -Path HKCU:\Software\KelvarothaSample
     -Name Run
   It prints the command line and starts nothing (the start is behind a condition no run
   meets). */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    (void)argv;
    char line[] =
        "powershell.exe -NoProfile -NonInteractive -EncodedCommand "
        "RwBlAHQALQBQAHIAbwBjAGUAcwBzACAAbgBvAHQAZQBwAGEAZAAgAC0ARQByAHIAbwByAEEAYwB0AGkAbwBuACAA"
        "UwBpAGwAZQBuAHQAbAB5AEMAbwBuAHQAaQBuAHUAZQAgAHwAIABTAHQAbwBwAC0AUAByAG8AYwBlAHMAcwAgAC0A"
        "RgBvAHIAYwBlADsAIABTAHQAbwBwAC0AUwBlAHIAdgBpAGMAZQAgAC0ATgBhAG0AZQAgAFMAcABvAG8AbABlAHIA"
        "OwAgAFIAZQBtAG8AdgBlAC0ASQB0AGUAbQBQAHIAbwBwAGUAcgB0AHkAIAAtAFAAYQB0AGgAIABIAEsAQwBVADoA"
        "XABTAG8AZgB0AHcAYQByAGUAXABLAGUAbAB2AGEAcgBvAHQAaABhAFMAYQBtAHAAbABlACAALQBOAGEAbQBlACAA"
        "UgB1AG4A";
    printf("%s\n", line);
    if (argc > 99) {
        STARTUPINFOA si = {sizeof si};
        PROCESS_INFORMATION pi;
        CreateProcessA(NULL, line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi);
    }
    return 0;
}
