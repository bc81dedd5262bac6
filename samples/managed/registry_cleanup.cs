// Registry cleanup: a key, a key tree and a value.
using Microsoft.Win32;

class RegistryCleanup {
    static void Main() {
        RegistryKey software = Registry.CurrentUser.OpenSubKey("Software", true);
        software.DeleteSubKey("KelvarothaA", false);
        software.DeleteSubKeyTree("KelvarothaB", false);
        software.DeleteValue("KelvarothaC", false);
    }
}
