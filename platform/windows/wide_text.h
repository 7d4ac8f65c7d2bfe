// Text between the program and the system's wide ("W") calls: the program
// keeps names, paths and the texts it shows in UTF-8; the system takes and
// gives them in UTF-16.
#pragma once

#include <string>

namespace platform::windows_backend {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Wide(const std::string& text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const wchar_t* text, std::size_t length);
std::string Utf8(const std::wstring& text);

// The long form of a path whose folders or file may be named by their short
// (8.3) names; the path itself where the system cannot tell its long form.
std::wstring LongPathOf(const std::wstring& path);

// UTF-16 to the ANSI code page, the system's default conversion (best-fit
// letters, "?" for what has none): what the 8-bit ("A") calls see of it.
std::string CodePageText(const std::wstring& text);

}  // namespace platform::windows_backend
