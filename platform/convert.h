// The platform's text-to-integer conversion.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Optional leading spaces, then either an optional "+" or "-" and decimal
// digits of a magnitude not above 2147483647, or "$" and hexadecimal digits
// (at most eight significant ones) whose 32-bit pattern is taken as a signed
// value. Nothing may follow. Any other text, the empty one included, raises
// EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);

}  // namespace platform
