// A harmless cleaner: it walks the process list looking for a process that does not exist,
// would end it, removes a file that does not exist and looks up the service manager's entry
// point by name. It exits with 42 when every one of its calls resolved.
package main

import (
	"os"
	"syscall"
	"unsafe"
)

const missingProcess = "kelvarotha-no-such-process.exe"

func main() {
	resolved := 0
	snapshot, err := syscall.CreateToolhelp32Snapshot(syscall.TH32CS_SNAPPROCESS, 0)
	if err == nil {
		var entry syscall.ProcessEntry32
		entry.Size = uint32(unsafe.Sizeof(entry))
		for e := syscall.Process32First(snapshot, &entry); e == nil; e = syscall.Process32Next(snapshot, &entry) {
			if syscall.UTF16ToString(entry.ExeFile[:]) != missingProcess {
				continue
			}
			process, err := syscall.OpenProcess(syscall.PROCESS_TERMINATE, false, entry.ProcessID)
			if err == nil {
				syscall.TerminateProcess(process, 1)
				syscall.CloseHandle(process)
			}
		}
		syscall.CloseHandle(snapshot)
		resolved++
	}
	if err := os.Remove(`C:\kelvarotha-no-such-folder\no-such-file.txt`); os.IsNotExist(err) {
		resolved++
	}
	services := syscall.NewLazyDLL("advapi32.dll")
	if services.NewProc(serviceManager).Find() == nil {
		resolved++
	}
	if resolved == 3 {
		os.Exit(42)
	}
	os.Exit(1)
}
