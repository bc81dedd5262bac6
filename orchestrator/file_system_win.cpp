// The scan's file-system calls on Windows: folder listings, file identities, relative paths and
// the scan's own folders. Every path goes through widePath, so a name read from a listing,
// however long and whatever its units, reaches the very file again.
#include <memory>
#include <string>
#include <vector>

#include "file_system.h"
#include "win_path.h"
#include "win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// winternl.h needs the types of windows.h first.
#include <winternl.h>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a file or folder (links followed) for its attributes only: no content access and no
// sharing restriction, so neither a running program nor a file held open by others refuses.
HANDLE openForAttributes(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool readInformation(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& information) {
    HANDLE file = openForAttributes(path);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const BOOL read = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return read != 0;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& information) {
    FileIdentity identity;
    identity.volumeSerial = information.dwVolumeSerialNumber;
    identity.fileIndex = (std::uint64_t{information.nFileIndexHigh} << 32) |
                         std::uint64_t{information.nFileIndexLow};
    return identity;
}

// The folder's file index: a cheap query, where the volume serial number that
// GetFileInformationByHandle also fetches costs milliseconds under Wine.
bool readFileIndex(const std::wstring& path, std::uint64_t& fileIndex) {
    HANDLE file = openForAttributes(path);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    IO_STATUS_BLOCK status{};
    FILE_INTERNAL_INFORMATION information{};
    const NTSTATUS result = NtQueryInformationFile(file, &status, &information, sizeof(information),
                                                   FileInternalInformation);
    CloseHandle(file);
    if (result < 0) {
        return false;
    }
    fileIndex = static_cast<std::uint64_t>(information.IndexNumber.QuadPart);
    return true;
}

// One open find handle and the entry that FindFirstFileExW already delivered.
struct FindState {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = true;
    bool brokeOff = false;
    FindState() = default;
    FindState(const FindState&) = delete;
    FindState& operator=(const FindState&) = delete;
    ~FindState() {
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
        }
    }
};

FolderListing openFolder(const std::string& folder) {
    FolderListing listing;
    std::wstring wide;
    if (!widePath(folder, wide)) {
        return listing;
    }
    listing.indexed = readFileIndex(wide, listing.fileIndex);
    listing.readVolumeSerial = [wide](std::uint32_t& volumeSerial) {
        BY_HANDLE_FILE_INFORMATION information{};
        if (!readInformation(wide, information)) {
            return false;
        }
        volumeSerial = information.dwVolumeSerialNumber;
        return true;
    };
    if (wide.empty() || wide.back() != L'\\') {
        wide += L'\\';
    }
    wide += L'*';
    auto state = std::make_shared<FindState>();
    // The basic information level leaves out the short 8.3 name, and the large fetch asks for
    // the listing in big batches: one listing per folder, the type of each entry taken from it.
    state->find = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &state->data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state->find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            // The folder is there but holds no entry at all (a volume's root may list no "."):
            // an empty listing, not a failure.
            listing.next = [](ListedEntry&) { return false; };
        }
        listing.missing = error == ERROR_PATH_NOT_FOUND;
        return listing;
    }
    listing.next = [state](ListedEntry& entry) {
        if (!state->pending && !FindNextFileW(state->find, &state->data)) {
            // ERROR_NO_MORE_FILES is the end; anything else broke the listing off. The folder
            // ends here either way.
            state->brokeOff = GetLastError() != ERROR_NO_MORE_FILES;
            return false;
        }
        state->pending = false;
        const WIN32_FIND_DATAW& data = state->data;
        entry.name = narrowText(data.cFileName, wcsnlen(data.cFileName, MAX_PATH));
        entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.reparsePoint = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // The find data carries the reparse tag in dwReserved0 for a reparse point.
        entry.reparseTag = entry.reparsePoint ? data.dwReserved0 : 0;
        return true;
    };
    listing.brokeOff = [state]() { return state->brokeOff; };
    return listing;
}

bool isRegularFileTarget(const std::string& path) {
    std::wstring wide;
    BY_HANDLE_FILE_INFORMATION information{};
    return widePath(path, wide) && readInformation(wide, information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool scanProgramFolder(std::string& folder) {
    // GetModuleFileNameW cuts the path short without failing when the buffer is too small.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD units =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (units == 0) {
            return false;
        }
        if (units < buffer.size()) {
            folder = parentFolder(narrowText(buffer.data(), units));
            return true;
        }
        if (buffer.size() >= 32768) {
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

FileSystemAccess systemFileSystem() {
    return FileSystemAccess{openFolder, isRegularFileTarget};
}

bool getFileIdentity(const std::string& path, FileIdentity& identity) {
    std::wstring wide;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!widePath(path, wide) || !readInformation(wide, information)) {
        return false;
    }
    identity = identityOf(information);
    return true;
}

bool resolveRelativePath(const std::string& path, std::string& absolute) {
    std::wstring wide;
    if (!wideText(path, wide)) {
        return false;
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD units = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()),
                                             buffer.data(), nullptr);
        if (units == 0) {
            return false;
        }
        if (units < buffer.size()) {
            absolute = narrowText(buffer.data(), units);
            return true;
        }
        // Too small: the answer is the size needed, terminator included.
        buffer.resize(units);
    }
    return false;
}

bool isScanFolder(const std::string& folder) {
    FileIdentity identity;
    if (!getFileIdentity(folder, identity)) {
        return false;
    }
    FileIdentity scanFolder;
    std::string own;
    return scanProgramFolder(own) && getFileIdentity(own, scanFolder) && scanFolder == identity;
}
