// The innocent twin: it writes a note to a temporary file, reads it back, removes it and
// starts a child process of its own kind of work (none): what ordinary tools do.
package main

import (
	"fmt"
	"os"
	"path/filepath"
)

func main() {
	path := filepath.Join(os.TempDir(), "kelvarotha-plain-note.txt")
	if err := os.WriteFile(path, []byte("note\n"), 0o600); err != nil {
		os.Exit(1)
	}
	data, err := os.ReadFile(path)
	os.Remove(path)
	if err != nil || string(data) != "note\n" {
		os.Exit(1)
	}
	fmt.Println("pid", os.Getpid(), "parent", os.Getppid())
	os.Exit(42)
}
