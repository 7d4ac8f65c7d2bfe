// The words that the program's rooms share: the command line's keywords and
// the title by which copies of the program find each other.
#pragma once

#include <string>

#include "platform/text.h"

// True when `argument`, with "A" to "Z" made lower case, equals `keyword`.
inline bool IsKeyword(const std::string& argument, const char* keyword) {
    return platform::LowerCase(argument) == keyword;
}

// The application title of a playing copy: its taskbar button, and the window
// that a newer copy sends its quit message to.
inline constexpr const char* kPlayerTitle = "Kelvorix";
