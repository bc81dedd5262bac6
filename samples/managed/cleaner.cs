// A harmless "cleaner": lists processes, ends one by name two ways, deletes a file and a registry
// key, and opens the service manager. Built for the tests; it only acts on names nobody uses.
using System;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using Microsoft.Win32;

class Cleaner {
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool TerminateProcess(IntPtr process, uint exitCode);

    [DllImport("advapi32.dll", EntryPoint = "OpenSCManagerW", CharSet = CharSet.Unicode,
               ExactSpelling = true)]
    static extern IntPtr OpenServiceManager(string machine, string database, uint access);

    static void Main() {
        foreach (Process p in Process.GetProcesses()) {
            if (p.ProcessName == "kelvarotha-no-such-process") {
                p.Kill();
                TerminateProcess(p.Handle, 1);
            }
        }
        File.Delete("kelvarotha-no-such-file.txt");
        Registry.CurrentUser.DeleteSubKeyTree("Software\\KelvarothaNoSuchKey", false);
        OpenServiceManager(null, null, 1);
    }
}
