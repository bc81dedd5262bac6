// File cleanup: a file, a folder and a file through its FileInfo.
using System.IO;

class FileCleanup {
    static void Main() {
        File.Delete("kelvarotha-a.txt");
        Directory.Delete("kelvarotha-folder", true);
        new FileInfo("kelvarotha-b.txt").Delete();
    }
}
