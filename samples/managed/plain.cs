// A plain program: prints a line and the length of its arguments.
using System;

class Plain {
    static int Main(string[] args) {
        Console.WriteLine("hello from a plain program");
        return args.Length;
    }
}
