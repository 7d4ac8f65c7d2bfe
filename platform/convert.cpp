/*
 * Reads text as a 32-bit signed integer, one character at a time, with one loop for hexadecimal
 * digits after "$" and another for signed decimal. Each loop tests its limit at every digit, and
 * bad text of either form leaves through the same exception.
 */
#include "platform/convert.h"

#include "platform/errors.h"

namespace platform {

namespace {

[[noreturn]] void Invalid(const std::string& text) {
    throw EConvertError("'" + text + "' is not a valid integer value");
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::int32_t StrToInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) Invalid(text);

    if (text[i] == '$') {
        ++i;
        if (i == text.size()) Invalid(text);
        std::uint32_t value = 0;
        int significant = 0;
        for (; i < text.size(); ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0) Invalid(text);
            // Leading zeros are not counted, so "$0000000012" gives 18, while a ninth significant
            // digit is refused before the shift drops bits.
            if (significant > 0 || digit != 0) ++significant;
            if (significant > 8) Invalid(text);
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        return static_cast<std::int32_t>(value);
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) Invalid(text);
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') Invalid(text);
        magnitude = magnitude * 10 + (c - '0');
        // Testing after each digit keeps the 64-bit magnitude from overflowing, however long the
        // text is.
        if (magnitude > 2147483647) Invalid(text);
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace platform
