#pragma once

#include <functional>
#include <string>

// The emulator's executable name, looked for in every directory of PATH.
inline constexpr wchar_t kEmulatorFileName[] = L"qemu-system-x86_64.exe";

// The fixed install locations tried after every PATH entry, in this order.
inline constexpr const wchar_t* kEmulatorFallbacks[] = {
    L"C:\\msys64\\mingw64\\bin\\qemu-system-x86_64.exe",
    L"C:\\msys64\\ucrt64\\bin\\qemu-system-x86_64.exe",
};

// Answers whether any file system object (a directory too) exists at a candidate path.
using ExistsTest = std::function<bool(const std::wstring& path)>;

// Looks for the emulator in the ';'-separated directories of `pathValue`, in their order, then at
// the fixed install locations. Entries are used verbatim (no trimming, no unquoting) and empty
// ones are skipped without a test. True when a candidate exists: `emulatorPath` then holds the
// entry joined with kEmulatorFileName, or the fixed location as written. On false,
// `emulatorPath` is left as it was.
bool locateEmulator(const std::wstring& pathValue,
                    const ExistsTest& exists,
                    std::wstring& emulatorPath);

// The emulator's command line: `"<emulatorPath>" -cdrom "<isoPath>"`, both paths unaltered.
std::wstring buildLaunchCommandLine(const std::wstring& emulatorPath, const std::wstring& isoPath);
