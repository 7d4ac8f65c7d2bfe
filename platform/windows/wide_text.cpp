/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, and expands short paths, asking the
 * system for the needed size before filling a string of that size.
 */
#include "platform/windows/wide_text.h"

#include "platform/windows/win32.h"

namespace platform::windows_backend {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return L"";
    // The explicit length keeps a terminating NUL out of the count: the two bytes of "é" give size
    // 1.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return L"";
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8(const wchar_t* text, std::size_t length) {
    if (length == 0) return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "";
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

std::string CodePageText(const std::wstring& text) {
    if (text.empty()) return "";
    const int length = static_cast<int>(text.size());
    // With no flags set, a character the code page lacks becomes a best-fit or default one instead
    // of failing the call.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "";
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::wstring LongPathOf(const std::wstring& path) {
    if (path.empty()) return path;
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    // A path that cannot be looked up, such as a missing file, comes back unchanged.
    if (needed == 0) return path;
    std::wstring longPath(needed, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), longPath.data(), needed);
    // Success excludes the NUL that `needed` counts: `C:\a` needs 5 and returns 4. A larger result
    // means the path grew between the calls.
    if (length == 0 || length >= needed) return path;
    longPath.resize(length);
    return longPath;
}

}  // namespace platform::windows_backend
