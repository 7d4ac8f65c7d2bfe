#include "platform/windows/sequencer/device_path.h"

#include <cwctype>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

// The length in bytes of `text` in code page `codePage`, as the 8-bit calls
// see it; -1 where a letter has no form there.
int CodePageLength(const std::wstring& text, unsigned codePage) {
    if (text.empty()) return 0;
    const bool utf8 = codePage == CP_UTF8;
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
    return size > 0 && !lossy ? size : -1;
}

// A full path as the wide calls take it at any length: from MAX_PATH on,
// with the prefix that lifts the limit (a drive path or a UNC path only).
std::wstring Extended(const std::wstring& path) {
    if (path.size() < MAX_PATH) return path;
    if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
    if (path.rfind(L"\\\\", 0) == 0 && path.rfind(L"\\\\?\\", 0) != 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return path;
}

// The path without the prefix of Extended.
std::wstring Plain(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

std::string SystemErrorText(DWORD code) {
    wchar_t buffer[256];
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer / sizeof buffer[0], nullptr);
    std::wstring text(buffer, length < sizeof buffer / sizeof buffer[0] ? length : 0);
    while (!text.empty() && text.back() <= 32) text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : Utf8(text);
}

// The temporary folder in a usable form, or empty.
std::wstring UsableTempFolder(const DevicePath::ShortForm& shortForm) {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = GetTempPathW(sizeof buffer / sizeof buffer[0], buffer);
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return L"";
    const std::wstring folder(buffer, length);
    // Room for the copy's own name (14 characters at most) after it.
    auto fits = [](const std::wstring& candidate) {
        const int bytes = CodePageLength(candidate, GetACP());
        return !candidate.empty() && bytes >= 0 && bytes + 14 < MAX_PATH;
    };
    if (fits(folder)) return folder;
    const std::wstring shortFolder = shortForm(folder);
    return fits(shortFolder) ? shortFolder : L"";
}

// The copies are named kvxNNNN.tmp (earlier releases made them by
// GetTempFileNameW, with one to four hexadecimal digits).
constexpr const wchar_t* kCopyPrefix = L"kvx";

bool IsCopyName(const std::wstring& name) {
    if (name.size() < 8 || name.size() > 11) return false;  // "kvx", 1 to 4 digits, ".tmp"
    if (name.compare(0, 3, kCopyPrefix) != 0 || name.compare(name.size() - 4, 4, L".tmp") != 0) return false;
    for (std::size_t i = 3; i < name.size() - 4; ++i) {
        if (!std::iswxdigit(name[i])) return false;
    }
    return true;
}

std::wstring CopyName(DWORD number) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring name = kCopyPrefix;
    for (int shift = 12; shift >= 0; shift -= 4) name += digits[(number >> shift) & 15];
    return name + L".tmp";
}

// A file that cannot be removed as it is read-only loses that attribute.
bool Remove(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(path.c_str()) != 0;
}

// Removes the copies that copies of the program which have ended left in
// `folder`: a running one holds its copy open so that nobody else can
// remove it.
void RemoveLeftCopies(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + kCopyPrefix + L"*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsCopyName(found.cFileName)) {
            Remove(folder + found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Copies `source` under a new name in `folder`. Gives the handle that keeps
// the copy from its making on: open for reading as the sequencer reads it,
// and sharing no removal. Null (with `error` set) when no copy can be made.
HANDLE MakeCopy(const std::wstring& source, const std::wstring& folder, std::wstring& copy, DWORD& error) {
    const HANDLE in =
        CreateFileW(Extended(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return nullptr;
    }
    HANDLE out = INVALID_HANDLE_VALUE;
    const DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 8);
    for (DWORD n = 0; n < 0x10000 && out == INVALID_HANDLE_VALUE; ++n) {
        copy = folder + CopyName(seed + n);
        out = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (out == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        CloseHandle(in);
        copy.clear();
        return nullptr;
    }
    error = 0;
    std::string buffer(65536, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
            error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
            break;
        }
    }
    CloseHandle(in);
    const HANDLE keeper = error == 0 ? CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr)
                                     : INVALID_HANDLE_VALUE;
    if (error == 0 && keeper == INVALID_HANDLE_VALUE) error = GetLastError();
    CloseHandle(out);
    if (error != 0) {
        DeleteFileW(copy.c_str());
        copy.clear();
        return nullptr;
    }
    return keeper;
}

constexpr char kUnusable[] =
    "The file's path is too long or holds letters beyond the system's code page, and it has no short form "
    "that the sequencer can open; ";

}  // namespace

bool DevicePath::Usable(const std::wstring& path) { return UsableIn(path, GetACP()); }

bool DevicePath::UsableIn(const std::wstring& path, unsigned codePage) {
    const int length = CodePageLength(path, codePage);
    return !path.empty() && length >= 0 && length < MAX_PATH;
}

std::wstring DevicePath::SystemShortForm(const std::wstring& path) {
    const std::wstring extended = Extended(path);
    const DWORD needed = GetShortPathNameW(extended.c_str(), nullptr, 0);
    if (needed == 0) return L"";
    std::wstring shortPath(needed, L'\0');
    const DWORD length = GetShortPathNameW(extended.c_str(), shortPath.data(), needed);
    if (length == 0 || length >= needed) return L"";
    shortPath.resize(length);
    return Plain(shortPath);
}

bool DevicePath::Choose(const std::wstring& path, std::string& error, const ShortForm& shortForm) {
    Release();
    path_ = path;
    if (path.empty() || Usable(path)) return true;
    const std::wstring shortPath = shortForm(path);
    if (Usable(shortPath)) {
        path_ = shortPath;
        return true;
    }
    // A copy of the file under a plain name in the temporary folder.
    const std::wstring folder = UsableTempFolder(shortForm);
    if (folder.empty()) {
        error = std::string(kUnusable) + "the temporary folder's path is no usable form either.";
        return false;
    }
    RemoveLeftCopies(folder);
    DWORD code = 0;
    keeper_ = MakeCopy(path, folder, copy_, code);
    if (keeper_ == nullptr) {
        error = std::string(kUnusable) + "no copy can be made in the temporary folder: " + SystemErrorText(code);
        return false;
    }
    path_ = copy_;
    return true;
}

void DevicePath::Release() {
    if (keeper_ != nullptr) {
        CloseHandle(keeper_);
        keeper_ = nullptr;
    }
    // What cannot be removed now goes at a later copy's start.
    if (!copy_.empty()) {
        Remove(copy_);
        copy_.clear();
    }
    path_.clear();
}

}  // namespace platform::windows_backend
