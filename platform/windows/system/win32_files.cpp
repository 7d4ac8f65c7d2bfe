#include "platform/windows/system/win32_files.h"

#include <algorithm>
#include <cstdio>

#include "platform/windows/wide_text.h"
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

// Creates the file (an existing one cut to 0 bytes, others allowed to read it
// while it is open), writes the bytes, flushes and closes it; 0 or the error
// code of the failing step.
int CreateAndWrite(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastCode();
    int error = 0;
    if (!WriteAll(file, bytes) || !FlushFileBuffers(file)) error = LastCode();
    if (!CloseHandle(file) && error == 0) error = LastCode();
    return error;
}

// Creating a file with normal attributes over a hidden, system or read-only
// one is refused; a rename would replace it and drop its attributes.
bool IsProtectedFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    return (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)) != 0;
}

// The rename is refused while another program has the target open (without
// delete sharing), which an in-place write may still get past.
bool TargetInUse(int error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

}  // namespace

std::string FolderPart(const std::string& path) {
    const std::size_t last = path.find_last_of("\\/:");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string CurrentFolder(int& error) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            error = LastCode();
            return "";
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return Utf8(buffer);
        }
        // Too small: `length` is the size needed, its terminating NUL included.
        buffer.assign(length, L'\0');
    }
    error = ERROR_INSUFFICIENT_BUFFER;
    return "";
}

std::vector<std::string> SearchFolder(const std::string& folder, const std::string& suffix, int& error) {
    std::vector<std::string> names;
    const std::wstring pattern = Wide(folder + "\\*" + suffix);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = LastCode();
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(Utf8(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool IsExistingFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MakeFolder(const std::string& path, int& error) {
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return true;
    error = LastCode();
    return false;
}

int ReplaceWithBytes(const std::string& path, const std::string& bytes) {
    const std::wstring target = Wide(path);
    if (IsProtectedFile(target)) return ERROR_ACCESS_DENIED;

    const std::wstring temporary = Wide(TemporaryName(path));
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const int error = LastCode();
        // A folder that takes no new files may still hold a file that may be
        // written: it is overwritten in place, as creating it would.
        if (error == ERROR_ACCESS_DENIED && IsExistingFile(path)) return CreateAndWrite(target, bytes);
        return error;
    }

    int error = 0;
    if (!WriteAll(file, bytes) || !FlushFileBuffers(file)) error = LastCode();
    if (!CloseHandle(file) && error == 0) error = LastCode();
    if (error == 0 &&
        MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    if (error == 0) {
        error = LastCode();
        // Held open by another program: written in place, which succeeds
        // whenever that program lets others write the file.
        if (TargetInUse(error) && IsExistingFile(path)) error = CreateAndWrite(target, bytes);
    }
    DeleteFileW(temporary.c_str());
    return error;
}

}  // namespace platform::windows_backend
