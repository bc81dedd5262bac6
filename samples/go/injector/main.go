// A harmless injector: it looks up the remote-memory and remote-thread functions by name and
// opens a process id that no process has, so nothing is ever written or started. It exits with
// 42 when every lookup resolved.
package main

import (
	"os"
	"syscall"
)

func main() {
	kernel := syscall.NewLazyDLL("kernel32.dll")
	allocate := kernel.NewProc(allocateName)
	write := kernel.NewProc("WriteProcessMemory")
	start := kernel.NewProc("CreateRemoteThread")
	const noSuchProcess = 0xFFFFFFF0
	target, err := syscall.OpenProcess(0x1F0FFF, false, noSuchProcess)
	if err == nil {
		remote, _, _ := allocate.Call(uintptr(target), 0, 4096, 0x3000, 0x40)
		write.Call(uintptr(target), remote, 0, 0, 0)
		start.Call(uintptr(target), 0, 0, remote, 0, 0, 0)
		syscall.CloseHandle(target)
	}
	if allocate.Find() == nil && write.Find() == nil && start.Find() == nil {
		os.Exit(42)
	}
	os.Exit(1)
}
