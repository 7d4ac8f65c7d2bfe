// The command line splitter, case by case.
#include <gtest/gtest.h>

#include "platform/windows/system/command_line.h"

namespace {

using platform::windows_backend::CommandLineArguments;
using platform::windows_backend::SplitCommandLine;
using Words = std::vector<std::string>;

// `name` labels a failure and also becomes part of the test's own name.
struct Case {
    const char* name;
    const char* line;
    Words arguments;  // after the program's own name
};

// A backslash does not escape a quote here: in a\"b c" the backslash is kept and the quote opens a
// stretch, giving a\b c. In """a" the first two quotes are a skipped empty pair and the third
// opens the word. Some strings are split after an escape such as \x01 because the "c" that follows
// would be read as another hex digit.
const Case kCases[] = {
    {"plain words", "kelvorix.exe theme.mid 80 70", {"theme.mid", "80", "70"}},
    {"no arguments", "kelvorix.exe", {}},
    {"empty line", "", {}},
    {"only blanks after the name", "kelvorix.exe   \t ", {}},
    {"quoted program name with a blank", "\"C:\\Program Files\\kelvorix.exe\" a b", {"a", "b"}},
    {"quoted argument keeps its blanks", "k save 3 \"4 8\" 0", {"save", "3", "4 8", "0"}},
    {"quotes inside a word are dropped", "k a\"b c\"d", {"ab cd"}},
    {"quoted stretches join", "k \"a\"b\"c\"", {"abc"}},
    {"empty pair where an argument begins gives none", "k theme.mid \"\" 50", {"theme.mid", "50"}},
    {"empty pair before a word is skipped", "k \"\"x", {"x"}},
    {"two empty pairs", "k \"\"\"\" x", {"x"}},
    {"empty pair then a quoted word", "k \"\"\"a\"", {"a"}},
    {"empty pair inside a word gives nothing", "k a\"\"b", {"ab"}},
    {"empty pair as the program name", "\"\" k a", {"a"}},
    {"quote open to the end of the line", "k \"unterminated x", {"unterminated x"}},
    {"lone quote at the end gives no argument", "k a \"", {"a"}},
    {"a quoted blank is an argument", "k \" \"", {" "}},
    {"control characters separate",
     "k a\tb\x01"
     "c\x1f"
     "d\r\ne",
     {"a", "b", "c", "d", "e"}},
    {"control characters inside quotes stay", "k \"a\tb\"", {"a\tb"}},
    {"backslash is an ordinary character", "k a\\\"b c\" d\\\\", {"a\\b c", "d\\\\"}},
    {"bytes above 127 are no separators", "k \xe9t\xe9 \xa0x", {"\xe9t\xe9", "\xa0x"}},
    {"code 127 is no separator",
     "k a\x7f"
     "b",
     {"a\x7f"
      "b"}},
    {"leading blanks before the name", "   k  x", {"x"}},
};

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, SplitsLikeTheSystem) {
    const Case& c = GetParam();
    EXPECT_EQ(CommandLineArguments(c.line), c.arguments) << c.name;
}

// GoogleTest accepts only letters, digits and underscores in these names, so other characters
// become "_". Names must also be unique, so two cases may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p != '\0'; ++p) {
                                 name +=
                                     (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')
                                         ? *p
                                         : '_';
                             }
                             return name;
                         });

// `SplitCommandLine` keeps the program name as its first word, which `CommandLineArguments` leaves
// out. An empty pair is skipped at the very start too, so in the second line "k" becomes the
// program name.
TEST(CommandLine, TheProgramNameIsTheFirstWord) {
    EXPECT_EQ(SplitCommandLine("\"C:\\a b\\k.exe\" x"), (Words{"C:\\a b\\k.exe", "x"}));
    EXPECT_EQ(SplitCommandLine("\"\" k"), (Words{"k"}));
}

// A null line counts as an empty one: both functions have to test the pointer before reading from
// it.
TEST(CommandLine, NoLineGivesNoArguments) {
    EXPECT_TRUE(CommandLineArguments(nullptr).empty());
    EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

}  // namespace
