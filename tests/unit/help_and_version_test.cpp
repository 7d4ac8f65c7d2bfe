// Which command lines print the usage or the version instead of running.
#include <gtest/gtest.h>

#include "launcher/help_and_version.h"

namespace {

TEST(HelpAndVersionTest, OnlyTheExactWordAsTheOnlyArgumentAnswers) {
    struct Case {
        int count;
        std::string first;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {1, "--help", UsageText()},
        {1, "--version", VersionText()},
        {0, "", std::nullopt},
        {2, "--help", std::nullopt},     // with anything after it, the command line runs as ever
        {3, "--version", std::nullopt},
        {1, "--HELP", std::nullopt},     // no letter case folding, unlike the keywords
        {1, "-h", std::nullopt},
        {1, "--help=1", std::nullopt},
        {1, "help", std::nullopt},
        {1, "theme.mid", std::nullopt},
        {1, "info", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " of " + std::to_string(c.count));
        EXPECT_EQ(HelpOrVersionText(c.count, c.first), c.text);
    }
}

TEST(HelpAndVersionTest, TextsNameEveryCommandLineAndTheVersion) {
    const std::string usage = UsageText();
    for (const char* line : {"kelvorix FILE.mid WAVE MIDI [START [[!]END]]", "kelvorix nil WAVE MIDI", "kelvorix exit",
                             "kelvorix info", "kelvorix save N TEXT...", "kelvorix --help | --version"})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    // Every setting, by its variable and its key.
    for (const char* setting : {"KELVORIX_SOUNDFONT", "KELVORIX_AUDIO", "KELVORIX_LOOP", "soundfont,", "audio and loop"})
        EXPECT_NE(usage.find(setting), std::string::npos) << setting;
    EXPECT_EQ(usage.back(), '\n');
    EXPECT_EQ(VersionText(), std::string("kelvorix ") + KELVORIX_VERSION + "\n");
}

}  // namespace
