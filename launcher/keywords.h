// The command line's keywords.
#pragma once

#include <string>

#include "platform/text.h"

// True when `argument`, with "A" to "Z" made lower case, equals `keyword`.
inline bool IsKeyword(const std::string& argument, const char* keyword) {
    return platform::LowerCase(argument) == keyword;
}
