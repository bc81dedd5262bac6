// The framework's ways to run a program, download a file and write a registry value.
using System.Diagnostics;
using System.Net;
using Microsoft.Win32;

class Downloader {
    static void Main() {
        new WebClient().DownloadFile("http://127.0.0.1/kelvarotha.txt", "kelvarotha.txt");
        Process.Start("notepad.exe");
        Registry.SetValue("HKEY_CURRENT_USER\\Software\\Kelvarotha", "Run", 1);
    }
}
