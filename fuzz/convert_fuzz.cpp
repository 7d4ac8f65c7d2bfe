// The text-to-integer conversion on any bytes: it gives a value or raises
// the conversion error, and a value it gives is the one the text spells.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/convert.h"
#include "platform/errors.h"

namespace {

// An independent reading of the same rules, on 64-bit arithmetic.
bool Reference(const std::string& text, std::int32_t& value) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    // The "$" must come right after the leading spaces: "-$10" takes the decimal path and is
    // refused there.
    if (text[i] == '$') {
        const std::string digits = text.substr(i + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        const std::size_t first = digits.find_first_not_of('0');
        // Leading zeros are not counted. Eight significant digits fill 32 bits at most, so
        // "$FFFFFFFF" becomes -1 in the cast.
        if (first != std::string::npos && digits.size() - first > 8) return false;
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::strtoull(digits.c_str(), nullptr, 16)));
        return true;
    }
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    const std::string digits = text.substr(i);
    // This also refuses trailing spaces and NUL bytes, so strtoll reads the digits to their end.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::size_t first = digits.find_first_not_of('0');
    // Ten significant digits cannot overflow the 64-bit magnitude, which keeps the range test
    // below exact.
    if (first != std::string::npos && digits.size() - first > 10) return false;
    const long long magnitude = std::strtoll(digits.c_str(), nullptr, 10);
    // The bound is tested before the sign is applied, so "-2147483648" is refused while
    // "$80000000" gives that value.
    if (magnitude > 2147483647LL) return false;
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::int32_t expected = 0;
    const bool valid = Reference(text, expected);
    try {
        const std::int32_t value = platform::StrToInt(text);
        if (!valid || value != expected) std::abort();
    } catch (const platform::EConvertError& error) {
        // An error is right only where the reference found no value; its message must quote the
        // input whole, leading spaces included.
        if (valid) std::abort();
        if (error.Message() != "'" + text + "' is not a valid integer value") std::abort();
    }
    return 0;
}
