// The injection calls through platform invoke: memory in another process, a write into it and a
// thread there. CharSet and ExactSpelling left at their defaults, so the runtime may also look
// for an "A" spelling. Run with no process id, it does nothing.
using System;
using System.Runtime.InteropServices;

class Injector {
    [DllImport("kernel32")]
    static extern IntPtr OpenProcess(uint access, bool inherit, int processId);

    [DllImport("kernel32.dll")]
    static extern IntPtr VirtualAllocEx(IntPtr process, IntPtr address, UIntPtr size, uint type,
                                        uint protect);

    [DllImport("kernel32.dll")]
    static extern bool WriteProcessMemory(IntPtr process, IntPtr address, byte[] buffer,
                                          UIntPtr size, out UIntPtr written);

    [DllImport("KERNEL32.DLL", EntryPoint = "CreateRemoteThread")]
    static extern IntPtr StartThread(IntPtr process, IntPtr attributes, UIntPtr stackSize,
                                     IntPtr start, IntPtr parameter, uint flags, IntPtr id);

    static void Main(string[] args) {
        if (args.Length == 0) {
            return;
        }
        IntPtr process = OpenProcess(0x1F0FFF, false, int.Parse(args[0]));
        byte[] code = new byte[] {0xC3};
        IntPtr remote = VirtualAllocEx(process, IntPtr.Zero, (UIntPtr)1, 0x3000, 0x40);
        UIntPtr written;
        WriteProcessMemory(process, remote, code, (UIntPtr)1, out written);
        StartThread(process, IntPtr.Zero, UIntPtr.Zero, remote, IntPtr.Zero, 0, IntPtr.Zero);
    }
}
