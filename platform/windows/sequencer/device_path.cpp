#include "platform/windows/sequencer/device_path.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

bool FitsCodePage(const std::wstring& text) {
    if (GetACP() == CP_UTF8) return true;
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, &lossy);
    return size > 0 && !lossy;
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
        return !candidate.empty() && candidate.size() + 14 < MAX_PATH && FitsCodePage(candidate);
    };
    if (fits(folder)) return folder;
    const std::wstring shortFolder = shortForm(folder);
    return fits(shortFolder) ? shortFolder : L"";
}

constexpr char kUnusable[] =
    "The file's path is too long or holds letters beyond the system's code page, and it has no short form "
    "that the sequencer can open; ";

}  // namespace

bool DevicePath::Usable(const std::wstring& path) {
    return !path.empty() && path.size() < MAX_PATH && FitsCodePage(path);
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
    wchar_t name[MAX_PATH];
    if (GetTempFileNameW(folder.c_str(), L"kvx", 0, name) == 0) {
        error =
            std::string(kUnusable) + "no copy can be made in the temporary folder: " + SystemErrorText(GetLastError());
        return false;
    }
    copy_ = name;
    if (!CopyFileW(Extended(path).c_str(), copy_.c_str(), FALSE)) {
        const DWORD code = GetLastError();
        Release();
        path_ = path;
        error = std::string(kUnusable) + "no copy can be made in the temporary folder: " + SystemErrorText(code);
        return false;
    }
    path_ = copy_;
    return true;
}

void DevicePath::Release() {
    if (!copy_.empty()) {
        DeleteFileW(copy_.c_str());
        copy_.clear();
    }
    path_.clear();
}

}  // namespace platform::windows_backend
