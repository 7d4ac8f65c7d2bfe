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
        {1, "--help", UsageText()},     {1, "--version", VersionText()}, {0, "", std::nullopt},
        {2, "--help", std::nullopt},  // with anything after it, the command line runs as ever
        {3, "--version", std::nullopt}, {1, "--HELP", std::nullopt},  // no letter case folding, unlike the keywords
        {1, "-h", std::nullopt},        {1, "--help=1", std::nullopt},   {1, "help", std::nullopt},
        {1, "theme.mid", std::nullopt}, {1, "info", std::nullopt},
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
    for (const char* setting : {"KELVORIX_SOUNDFONT", "KELVORIX_AUDIO", "KELVORIX_LOOP", "KELVORIX_WAVE",
                                "KELVORIX_HOST", "soundfont,", "audio, loop, wave and host"})
        EXPECT_NE(usage.find(setting), std::string::npos) << setting;
    EXPECT_EQ(usage.back(), '\n');
    EXPECT_EQ(VersionText(), std::string("kelvorix ") + KELVORIX_VERSION + "\n");
}

// The system's own wording: where the saves go, and the settings only where
// settings choose the sound.
TEST(HelpAndVersionTest, TheUsageNamesTheSystemsSavePathAndItsSettingsOnly) {
    const std::string onLinux = UsageText({'/', platform::SettingsFamily::Linux});
    EXPECT_EQ(onLinux, UsageText());
    EXPECT_NE(onLinux.find("pozice/saveN.txt"), std::string::npos);
    EXPECT_NE(onLinux.find("KELVORIX_SOUNDFONT"), std::string::npos);
    EXPECT_NE(onLinux.find("See kelvorix(1)."), std::string::npos);
    // Where the settings file counts, and what makes a Linux executable the host.
    EXPECT_NE(onLinux.find("kelvorix.conf in the folder where FILE.mid was found\n(the program's folder, else the "
                           "working folder)"),
              std::string::npos);
    EXPECT_NE(onLinux.find("while a process runs that very\nfile"), std::string::npos);

    const std::string onWindows = UsageText({'\\', platform::SettingsFamily::Windows});
    EXPECT_NE(onWindows.find("  save    write the TEXTs into pozice\\saveN.txt under the working folder\n"),
              std::string::npos);
    // The Windows build's own settings, none of Linux's.
    for (const char* present : {"KELVORIX_SOUNDFONT", "KELVORIX_AUDIO", "KELVORIX_LOOP", "kelvorix.sf2",
                                "wasapi, dsound, waveout, file:PATH, null or mci", "kelvorix.conf beside the program"})
        EXPECT_NE(onWindows.find(present), std::string::npos) << present;
    for (const char* absent :
         {"pozice/", "Linux", "KELVORIX_WAVE", "KELVORIX_HOST", "folder where FILE.mid was found", "kelvorix(1)"})
        EXPECT_EQ(onWindows.find(absent), std::string::npos) << absent;
    EXPECT_EQ(onWindows.back(), '\n');
    EXPECT_NE(onWindows.substr(onWindows.size() - 2), "\n\n") << "no blank line at the end";
    EXPECT_EQ(HelpOrVersionText(1, "--help", {'\\', platform::SettingsFamily::Windows}), onWindows);
}

}  // namespace
