#include "emulator_locator.h"

#include "text_pieces.h"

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
    const bool searched = forEachPiece(pathValue, L';', [&](const std::wstring& entry) {
        // An empty entry would name the current directory or the drive root by accident.
        if (entry.empty()) {
            return true;
        }
        const std::wstring candidate = joinPath(entry, kEmulatorFileName);
        if (!exists(candidate)) {
            return true;
        }
        emulatorPath = candidate;
        return false;
    });
    if (!searched) {
        return true;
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
