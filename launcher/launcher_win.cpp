#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "emulator_locator.h"
#include "win_text.h"

namespace {

// An environment variable holds at most 32767 units plus its terminating zero.
constexpr DWORD kEnvironmentBufferSize = 32768;
// The longest module path Windows can report (a UNICODE_STRING counts bytes in 16 bits).
constexpr DWORD kLongestModuleBuffer = 32768;

constexpr wchar_t kCaption[] = L"Quelmora Launcher";
constexpr wchar_t kImageMissingText[] = L"quelmora.iso bulunamadı.";
constexpr wchar_t kEmulatorMissingText[] =
    L"Quelmora ISO'sunu çalıştırabilecek bir test çalıştırıcısı bulunamadı.";
constexpr wchar_t kStartFailedText[] = L"Quelmora başlatılamadı.";

// Existence only: a directory of the name counts. A path that cannot be examined (access
// refused, a name Windows rejects) counts as absent.
bool existsOnDisk(const std::wstring& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}

bool FindQEMU(std::filesystem::path& emulatorPath) {
    std::vector<wchar_t> buffer(kEnvironmentBufferSize, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PATH", buffer.data(), kEnvironmentBufferSize);
    // 0: PATH unset or empty; above 32767: too long to be read whole. Neither searches further.
    if (length == 0 || length > kEnvironmentBufferSize - 1) {
        return false;
    }
    const std::wstring pathValue(buffer.data());
    std::wstring found;
    if (!locateEmulator(pathValue, existsOnDisk, found)) {
        return false;
    }
    emulatorPath = found;
    return true;
}

// The launcher's own executable path, whole. A full buffer means Windows cut the path, and a
// cut path would send the ISO search to the wrong folder, so ask again with more room.
bool getOwnExecutablePath(std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    for (;;) {
        const auto size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return false;
        }
        if (length < size) {
            path.assign(buffer.data(), length);
            return true;
        }
        if (size >= kLongestModuleBuffer) {
            return false;
        }
        buffer.assign(static_cast<std::size_t>(size) * 2, L'\0');
    }
}

void showError(const wchar_t* text) {
    MessageBoxW(nullptr, text, kCaption, MB_OK | MB_ICONERROR);
}

}  // namespace

// The command line and the show-window state are ignored: the launcher takes no input.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Every DLL loaded later (the message box's among them) comes from the system folder only,
    // never from beside the launcher.
    restrictDllSearch();
    std::wstring modulePath;
    if (!getOwnExecutablePath(modulePath)) {
        return 1;
    }
    const std::filesystem::path imageDirectory = std::filesystem::path(modulePath).parent_path();
    const std::filesystem::path isoPath = imageDirectory / L"quelmora.iso";
    if (!existsOnDisk(isoPath.native())) {
        showError(kImageMissingText);
        return 1;
    }

    std::filesystem::path emulatorPath;
    if (!FindQEMU(emulatorPath)) {
        showError(kEmulatorMissingText);
        return 1;
    }

    const std::wstring commandLine =
        buildLaunchCommandLine(emulatorPath.native(), isoPath.native());
    // CreateProcessW may write into its command line, so it gets a writable copy.
    std::vector<wchar_t> commandBuffer(commandLine.begin(), commandLine.end());
    commandBuffer.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandBuffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        imageDirectory.c_str(), &startup, &process)) {
        showError(kStartFailedText);
        return 1;
    }
    // The emulator runs on its own; the launcher does not wait for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
