// Process termination by id, nothing else.
using System.Diagnostics;

class Terminate {
    static void Main(string[] args) {
        Process.GetProcessById(int.Parse(args[0])).Kill();
    }
}
