// The order in which the SoundFont is looked for, on a fake file system, and
// what is said about files that cannot be SoundFonts, on temporary files.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/sequencer/soundfont_search.h"
#include "support/test_support.h"

namespace {

using platform::linux_backend::Environment;
using platform::linux_backend::Settings;
using platform::linux_backend::SettingsFile;
using namespace platform::linux_backend::sequencer;
using test_support::TempFolder;

Environment FakeEnvironment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

Settings Make(const std::string& envFont, const std::string& fileText) {
    std::map<std::string, std::string> env;
    if (!envFont.empty()) env["KELVORIX_SOUNDFONT"] = envFont;
    return Settings(SettingsFile::Parse(fileText, "/games/quest/music/kelvorix.conf"), FakeEnvironment(env));
}

std::vector<std::string> Paths(const std::vector<SoundFontPlace>& places) {
    std::vector<std::string> paths;
    for (const SoundFontPlace& p : places) paths.push_back(p.path);
    return paths;
}

const std::vector<std::string> kUsual(std::begin(kUsualSoundFonts), std::end(kUsualSoundFonts));

std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& rest = kUsual) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

TEST(SoundFontSearchTest, PlacesComeInTheirOrderEachOnce) {
    struct Case {
        const char* name;
        std::string env, file;
        std::optional<std::string> library;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {"nothing set", "", "", std::nullopt, kUsual},
        {"environment, file, library", "/env.sf2", "soundfont = /file.sf2", "/lib/default.sf3",
         Then({"/env.sf2", "/file.sf2", "/lib/default.sf3"})},
        {"file only", "", "soundfont = /file.sf2", std::nullopt, Then({"/file.sf2"})},
        {"a relative path in the file counts from its folder", "", "soundfont = fonts/gm.sf2", std::nullopt,
         Then({"/games/quest/music/fonts/gm.sf2"})},
        {"the library's default goes before the usual places, which do not repeat it", "", "",
         "/usr/share/sounds/sf2/TimGM6mb.sf2",
         Then({"/usr/share/sounds/sf2/TimGM6mb.sf2"},
              {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
               "/usr/share/soundfonts/default.sf2", "/usr/share/soundfonts/FluidR3_GM.sf2"})},
        {"the same path twice", "/same.sf2", "soundfont = /same.sf2", std::nullopt, Then({"/same.sf2"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Paths(SoundFontPlaces(Make(c.env, c.file), c.library)), c.paths);
    }
    const auto places = SoundFontPlaces(Make("/env.sf2", "soundfont = /file.sf2"), "/lib.sf2");
    EXPECT_EQ(places[0].origin, "KELVORIX_SOUNDFONT");
    EXPECT_EQ(places[1].origin, "soundfont in /games/quest/music/kelvorix.conf");
    EXPECT_EQ(places[2].origin, "FluidSynth's default");
    EXPECT_EQ(places[3].origin, "");
    EXPECT_TRUE(places[0].setting && places[1].setting);
    EXPECT_FALSE(places[2].setting || places[3].setting);
}

TEST(SoundFontSearchTest, TheFirstPlaceWhereSomethingExistsIsTaken) {
    const auto places = SoundFontPlaces(Make("/env.sf2", "soundfont = /file.sf2"), "/lib.sf2");
    struct Case {
        std::set<std::string> existing;
        std::string chosen;
        std::vector<std::string> skipped;
    };
    const std::vector<Case> cases = {
        {{"/env.sf2", "/file.sf2", "/lib.sf2"}, "/env.sf2", {}},
        {{"/file.sf2", "/lib.sf2"}, "/file.sf2", {"/env.sf2"}},
        {{"/lib.sf2", kUsual[0]}, "/lib.sf2", {"/env.sf2", "/file.sf2"}},
        // The library's default and the usual places are no settings: passing them needs no word.
        {{kUsual[2], kUsual[4]}, kUsual[2], {"/env.sf2", "/file.sf2"}},
        {{kUsual[4]}, kUsual[4], {"/env.sf2", "/file.sf2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        const SoundFontChoice choice =
            ChooseSoundFont(places, [&](const std::string& path) { return c.existing.count(path) > 0; });
        EXPECT_EQ(choice.path, c.chosen);
        EXPECT_EQ(Paths(choice.skipped), c.skipped);
        EXPECT_EQ(choice.error, "");
    }
}

TEST(SoundFontSearchTest, NoneFoundNamesEveryPlaceAndTheSetting) {
    const auto places = SoundFontPlaces(Make("/env.sf2", ""), std::nullopt);
    const SoundFontChoice choice = ChooseSoundFont(places, [](const std::string&) { return false; });
    EXPECT_EQ(choice.path, "");
    EXPECT_EQ(choice.error,
              "No SoundFont was found (tried /env.sf2 (KELVORIX_SOUNDFONT), /usr/share/sounds/sf2/default-GM.sf2, "
              "/usr/share/sounds/sf2/FluidR3_GM.sf2, /usr/share/sounds/sf2/TimGM6mb.sf2, "
              "/usr/share/soundfonts/default.sf2, /usr/share/soundfonts/FluidR3_GM.sf2): set KELVORIX_SOUNDFONT, "
              "or soundfont in kelvorix.conf beside the program, to a General MIDI SoundFont");
}

TEST(SoundFontSearchTest, OnTheRealFileSystemAFolderCountsAsThere) {
    TempFolder dir;
    const std::string folder = dir.Sub("font.sf2");
    const auto places = SoundFontPlaces(Make(dir.path() + "/missing.sf2", "soundfont = " + folder), std::nullopt);
    const SoundFontChoice choice = ChooseSoundFont(places);
    EXPECT_EQ(choice.path, folder);
    EXPECT_EQ(SoundFontFault(choice.path), "it is a folder");
}

TEST(SoundFontSearchTest, ARelativeSettingInAnotherLetterCaseFindsTheFile) {
    TempFolder dir;
    std::ofstream(dir.path() + "/Quest-GM.sf2") << "x";
    const Settings settings(SettingsFile::Parse("soundfont = quest-gm.SF2\nloop = tick",
                                                dir.path() + "/kelvorix.conf"),
                            FakeEnvironment({}));
    EXPECT_EQ(SoundFontPlaces(settings, std::nullopt).front().path, dir.path() + "/Quest-GM.sf2");
    // An absolute setting is taken as it is.
    EXPECT_EQ(Paths(SoundFontPlaces(Make("", "soundfont = " + dir.path() + "/quest-gm.sf2"), std::nullopt)).front(),
              dir.path() + "/quest-gm.sf2");
}

TEST(SoundFontSearchTest, FilesThatCannotBeSoundFontsSayWhy) {
    TempFolder dir;
    auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    struct Case {
        std::string path, fault;
    };
    const std::vector<Case> cases = {
        {dir.Sub("folder.sf2"), "it is a folder"},
        {write("empty.sf2", ""), "it is empty"},
        {write("short.sf2", "RIFF"), "it is not a SoundFont"},
        {write("wave.sf2", std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), "it is not a SoundFont"},
        {write("text.sf2", "just some text, long enough"), "it is not a SoundFont"},
        {"/dev/null", "it is not a plain file"},
        {dir.path() + "/gone.sf2", "it cannot be found (No such file or directory)"},
        {write("head.sf2", std::string("RIFF\x10\0\0\0sfbkLIST", 16)), ""},
        {write("head.dls", std::string("RIFF\x10\0\0\0DLS LIST", 16)), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SoundFontFault(c.path), c.fault);
    }
}

}  // namespace
