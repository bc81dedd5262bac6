#include "emulator_locator.h"

namespace {

bool endsWithSeparator(const std::wstring& directory) {
    // Windows takes both slashes as directory separators.
    return !directory.empty() && (directory.back() == L'\\' || directory.back() == L'/');
}

std::wstring joinPath(const std::wstring& directory, const std::wstring& name) {
    if (endsWithSeparator(directory)) {
        return directory + name;
    }
    return directory + L'\\' + name;
}

}  // namespace

bool locateEmulator(const std::wstring& pathValue,
                    const ExistsTest& exists,
                    std::wstring& emulatorPath) {
    std::size_t position = 0;
    while (position < pathValue.size()) {
        std::size_t separator = pathValue.find(L';', position);
        if (separator == std::wstring::npos) {
            separator = pathValue.size();
        }
        const std::wstring entry = pathValue.substr(position, separator - position);
        // An empty entry would name the current directory or the drive root by accident.
        if (!entry.empty()) {
            const std::wstring candidate = joinPath(entry, kEmulatorFileName);
            if (exists(candidate)) {
                emulatorPath = candidate;
                return true;
            }
        }
        position = separator + 1;
    }
    for (const wchar_t* fallback : kEmulatorFallbacks) {
        if (exists(fallback)) {
            emulatorPath = fallback;
            return true;
        }
    }
    return false;
}

std::wstring buildLaunchCommandLine(const std::wstring& emulatorPath, const std::wstring& isoPath) {
    return L"\"" + emulatorPath + L"\" -cdrom \"" + isoPath + L"\"";
}
