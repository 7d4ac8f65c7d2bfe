#include "platform/windows/system/win32_files.h"

#include <algorithm>
#include <cstdio>

#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

int LastCode() { return static_cast<int>(GetLastError()); }

// A name for the temporary file that no other run uses at the same time.
std::string TemporaryName(const std::string& path) {
    static unsigned counter = 0;
    char name[64];
    std::snprintf(name, sizeof name, "~kelvorix-%lx-%x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  ++counter);
    return FolderPart(path) + name;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

std::string FolderPart(const std::string& path) {
    const std::size_t last = path.find_last_of("\\/:");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string CurrentFolder(int& error) {
    std::string buffer(MAX_PATH, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            error = LastCode();
            return "";
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Too small: `length` is the size needed, its terminating NUL included.
        buffer.assign(length, '\0');
    }
    error = ERROR_INSUFFICIENT_BUFFER;
    return "";
}

std::vector<std::string> SearchFolder(const std::string& folder, const std::string& suffix, int& error) {
    std::vector<std::string> names;
    const std::string pattern = folder + "\\*" + suffix;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = LastCode();
        return names;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

bool IsExistingFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int ReplaceWithBytes(const std::string& path, const std::string& bytes) {
    const std::string temporary = TemporaryName(path);
    const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastCode();

    int error = 0;
    if (!WriteAll(file, bytes) || !FlushFileBuffers(file)) error = LastCode();
    if (!CloseHandle(file) && error == 0) error = LastCode();
    if (error == 0 &&
        !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = LastCode();
    }
    if (error != 0) DeleteFileA(temporary.c_str());
    return error;
}

}  // namespace platform::windows_backend
