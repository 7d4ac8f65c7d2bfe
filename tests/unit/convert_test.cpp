/*
 * Checks which texts StrToInt accepts as 32-bit integers, and that it refuses others with an
 * EConvertError quoting the text.
 */
#include <gtest/gtest.h>

#include "platform/convert.h"
#include "platform/errors.h"

namespace {

struct Valid {
    const char* text;
    std::int32_t value;
};

TEST(StrToInt, AcceptsDecimalAndHexadecimalForms) {
    // Hexadecimal digits give the 32-bit pattern, so $80000000 and above come out negative, while
    // decimals stop at 2147483647.
    const Valid cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"   7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483647", -2147483647},
        {"00000000002147483647", 2147483647},
        {"$10", 16},
        {"$ff", 255},
        {"$FF", 255},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$000000000FFFFFFFF", -1},  // leading zeros do not count
        {"  $1", 1},
    };
    for (const Valid& c : cases) {
        EXPECT_EQ(platform::StrToInt(c.text), c.value) << c.text;
    }
}

TEST(StrToInt, RejectsEverythingElseWithTheTextQuoted) {
    // Spaces may lead but not follow, and a tab is no space here. "-2147483648" is refused
    // although $80000000 gives that value.
    const char* cases[] = {
        "",
        "   ",
        "+",
        "-",
        "$",
        "12a",
        "12 ",
        " 12 ",
        "\t12",
        "1.5",
        "2147483648",
        "-2147483648",
        "99999999999999999999",
        "$100000000",
        "$1FFFFFFFF",
        "$g",
        "0x10",
        "--1",
        "+-1",
        "$-1",
        "- 1",
        "!15000",
        "nil",
    };
    for (const char* text : cases) {
        try {
            platform::StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const platform::EConvertError& error) {
            // The text is quoted as it was passed, spaces and sign included.
            EXPECT_EQ(error.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

}  // namespace
