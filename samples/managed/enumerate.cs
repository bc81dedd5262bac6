// Process enumeration, the framework's ways: by all, by name, and through a WMI query.
using System;
using System.Diagnostics;
using System.Management;

class Enumerate {
    static void Main() {
        Console.WriteLine(Process.GetProcesses().Length);
        Console.WriteLine(Process.GetProcessesByName("explorer").Length);
        var searcher = new ManagementObjectSearcher("SELECT Name FROM win32_process");
        foreach (ManagementBaseObject o in searcher.Get()) {
            Console.WriteLine(o["Name"]);
        }
    }
}
