// The order in which the SoundFont is looked for, on a fake file system, and
// what is said about files that cannot be SoundFonts, on temporary files.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/sequencer/soundfont_places.h"
#include "platform/sequencer/soundfont_search.h"
#include "fixtures/soundfont_builder.h"
#include "support/test_support.h"

namespace {

using platform::linux_backend::Environment;
using platform::linux_backend::kUsualSoundFonts;
using platform::linux_backend::Settings;
using platform::linux_backend::SettingsFile;
using platform::linux_backend::SoundFontPlaces;
using namespace platform::sequencer;
using test_support::TempFolder;

// The returned function owns its own copy of the map, so the pointers it hands out stay good as
// long as that function object lives and do not hang on the caller's map. A name that is not in
// the map gives null, as getenv does for an unset variable, which is not the same as a variable
// set to nothing.
Environment FakeEnvironment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

// An empty envFont leaves KELVORIX_SOUNDFONT unset instead of setting it to an empty string. The
// file text is parsed under a made-up path: its folder is the one a relative soundfont counts
// from, so "fonts/gm.sf2" becomes "/games/quest/music/fonts/gm.sf2", and its full name turns up in
// the origin of a place.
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

// Builds the expected list of one case: the special places first, then the usual ones in full
// unless the case gives its own rest. The library case does so, because a usual path that was
// already named must not come again: five usual places, one of them moved to the front, leave
// four.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& rest = kUsual) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// An empty string means no fault, the same answer SoundFontFault gives for a file that loads, so a
// search with this check turns on existence alone.
std::string Loadable(const std::string&) { return {}; }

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
    // All three special places are given and differ from each other, so index 3 is the first of
    // the usual places, which carries no origin.
    const auto places = SoundFontPlaces(Make("/env.sf2", "soundfont = /file.sf2"), "/lib.sf2");
    EXPECT_EQ(places[0].origin, "KELVORIX_SOUNDFONT");
    EXPECT_EQ(places[1].origin, "soundfont in /games/quest/music/kelvorix.conf");
    EXPECT_EQ(places[2].origin, "FluidSynth's default");
    EXPECT_EQ(places[3].origin, "");
    // The flag marks the places that come from a setting; the search reports only these as skipped
    // when nothing is there.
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
        // In the fourth case /env.sf2, /file.sf2, /lib.sf2, kUsual[0] and kUsual[1] are all
        // missing before kUsual[2] is found, yet only the first two are reported, being settings.
        // kUsual[4] exists as well but comes later in the order, so it is not chosen.
        const SoundFontChoice choice = ChooseSoundFont(
            places, [&](const std::string& path) { return c.existing.count(path) > 0; }, Loadable);
        EXPECT_EQ(choice.path, c.chosen);
        EXPECT_EQ(Paths(choice.skipped), c.skipped);
        EXPECT_EQ(choice.error, "");
    }
}

TEST(SoundFontSearchTest, NoneFoundNamesEveryPlaceAndTheSetting) {
    const auto places = SoundFontPlaces(Make("/env.sf2", ""), std::nullopt);
    const SoundFontChoice choice = ChooseSoundFont(
        places, [](const std::string&) { return false; }, Loadable);
    EXPECT_EQ(choice.path, "");
    // The whole text is compared: the places stand in search order, with the origin in brackets
    // only where there is one. A change to the list of usual places therefore has to be made here
    // too.
    EXPECT_EQ(choice.error,
              "No SoundFont was found (tried /env.sf2 (KELVORIX_SOUNDFONT), /usr/share/sounds/sf2/default-GM.sf2, "
              "/usr/share/sounds/sf2/FluidR3_GM.sf2, /usr/share/sounds/sf2/TimGM6mb.sf2, "
              "/usr/share/soundfonts/default.sf2, /usr/share/soundfonts/FluidR3_GM.sf2): set KELVORIX_SOUNDFONT, "
              "or soundfont in kelvorix.conf beside the program, to a General MIDI SoundFont");
}

TEST(SoundFontSearchTest, OnTheRealFileSystemAFolderIsThereButPassedOver) {
    TempFolder dir;
    const std::string folder = dir.Sub("font.sf2");
    const auto places = SoundFontPlaces(Make(dir.path() + "/missing.sf2", "soundfont = " + folder), std::nullopt);
    // Paths under /usr/ are called loadable without a look, so the fonts of the machine running
    // the test cannot add to the refused list. Which path is chosen in the end still depends on
    // that machine and is not checked.
    const SoundFontChoice choice = ChooseSoundFont(places, PathExists, [](const std::string& path) {
        return path.rfind("/usr/", 0) == 0 ? std::string() : SoundFontFault(path);
    });
    // The two lists part here: nothing exists at the first path, so it is skipped, while
    // PathExists accepts the folder, which then fails the fault check and is refused.
    EXPECT_EQ(Paths(choice.skipped), std::vector<std::string>{dir.path() + "/missing.sf2"});
    ASSERT_EQ(choice.refused.size(), 1u);
    EXPECT_EQ(choice.refused[0].first.path, folder);
    EXPECT_EQ(choice.refused[0].second, "it is a folder");
}

TEST(SoundFontSearchTest, ARelativeSettingInAnotherLetterCaseFindsTheFile) {
    TempFolder dir;
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before the search looks for it.
    std::ofstream(dir.path() + "/Quest-GM.sf2") << "x";
    const Settings settings(SettingsFile::Parse("soundfont = quest-gm.SF2\nloop = tick", dir.path() + "/kelvorix.conf"),
                            FakeEnvironment({}));
    // The path comes back in the spelling found on disk, not in that of the setting, since the
    // setting's own spelling would open nothing where file names are case-sensitive.
    EXPECT_EQ(SoundFontPlaces(settings, std::nullopt).front().path, dir.path() + "/Quest-GM.sf2");
    // An absolute setting is taken as it is.
    EXPECT_EQ(Paths(SoundFontPlaces(Make("", "soundfont = " + dir.path() + "/quest-gm.sf2"), std::nullopt)).front(),
              dir.path() + "/quest-gm.sf2");
}

TEST(SoundFontSearchTest, FilesThatCannotBeSoundFontsSayWhy) {
    TempFolder dir;
    // Gives back the path, so that the table below can create each file in the same entry that
    // states its fault.
    auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    struct Case {
        std::string path, fault;
    };
    // The length 16 is passed because a bare literal would end at its first zero byte. The RIFF
    // size 0x10 counts what follows the first 8 bytes, so these headers promise 24 bytes and hold
    // 16. Only the sfbk one is called cut short: the WAVE and DLS ones are just as incomplete, but
    // their form type decides the answer.
    const std::vector<Case> cases = {
        {dir.Sub("folder.sf2"), "it is a folder"},
        {write("empty.sf2", ""), "it is empty"},
        {write("short.sf2", "RIFF"), "it is not a SoundFont"},
        {write("wave.sf2", std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), "it is not a SoundFont"},
        {write("text.sf2", "just some text, long enough"), "it is not a SoundFont"},
        {"/dev/null", "it is not a plain file"},
        {dir.path() + "/gone.sf2", "it cannot be found (No such file or directory)"},
        {write("head.sf2", std::string("RIFF\x10\0\0\0sfbkLIST", 16)), "it is cut short"},
        {write("head.dls", std::string("RIFF\x10\0\0\0DLS LIST", 16)), "it is a DLS file, not a SoundFont"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SoundFontFault(c.path), c.fault);
    }
}

TEST(SoundFontSearchTest, ALoadableLayoutIsToldFromCutAndBrokenOnes) {
    TempFolder dir;
    // Each variant brings its bytes together with the exact fault expected of them, so a further
    // layout needs no change here.
    for (const soundfont_fixtures::Variant& v : soundfont_fixtures::Variants()) {
        SCOPED_TRACE(v.name);
        const std::string path = dir.path() + "/" + v.name + ".sf2";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(v.bytes.data()), static_cast<std::streamsize>(v.bytes.size()));
        EXPECT_EQ(SoundFontFault(path), v.fault);
    }
}

TEST(SoundFontSearchTest, TheSystemsSoundFontsLoadAndACutCopyOfOneDoesNot) {
    TempFolder dir;
    int seen = 0;
    for (const std::string& usual : kUsual) {
        std::ifstream file(usual, std::ios::binary);
        if (!file) continue;
        ++seen;
        SCOPED_TRACE(usual);
        EXPECT_EQ(SoundFontFault(usual), "");
        // The first 64 KiB of it, as a download that broke off leaves it.
        std::string head(65536, '\0');
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        // Trims the buffer to what was really read, so the copy never ends in zero bytes that the
        // font did not hold.
        head.resize(static_cast<std::size_t>(file.gcount()));
        const std::string cut = dir.path() + "/cut.sf2";
        std::ofstream(cut, std::ios::binary) << head;
        EXPECT_EQ(SoundFontFault(cut), "it is cut short");
    }
    // Without any font the loop has checked nothing, so the test shows as skipped and not as
    // passed.
    if (seen == 0) GTEST_SKIP() << "no SoundFont in the usual places";
}

TEST(SoundFontSearchTest, APlaceThatCannotBeLoadedGivesWayToTheNextAndNoneLoadingFails) {
    const auto places = SoundFontPlaces(Make("/env.sf2", "soundfont = /file.sf2"), "/lib.sf2");
    const std::map<std::string, std::string> faults = {{"/env.sf2", "it is cut short"},
                                                       {"/lib.sf2", "it is a DLS file, not a SoundFont"}};
    auto everywhere = [](const std::string&) { return true; };
    auto fault = [&](const std::string& path) {
        const auto found = faults.find(path);
        return found == faults.end() ? std::string() : found->second;
    };
    // Every place exists here, so only the fault check moves the search on: /env.sf2 is refused,
    // /file.sf2 has no entry in faults and is taken, and /lib.sf2 is never reached, which is why
    // one refusal is expected and not two.
    SoundFontChoice choice = ChooseSoundFont(places, everywhere, fault);
    EXPECT_EQ(choice.path, "/file.sf2");
    ASSERT_EQ(choice.refused.size(), 1u);
    EXPECT_EQ(choice.refused[0].first.path, "/env.sf2");
    EXPECT_EQ(choice.refused[0].second, "it is cut short");

    // Only the library's default, and it cannot be loaded.
    choice = ChooseSoundFont(
        places, [](const std::string& path) { return path == "/lib.sf2"; }, fault);
    EXPECT_EQ(choice.path, "");
    // Once something was found but refused, the error names that file and its fault in place of
    // the list of places tried.
    EXPECT_EQ(choice.error, "The SoundFont /lib.sf2 could not be loaded: it is a DLS file, not a SoundFont");
    EXPECT_EQ(Paths(choice.skipped), (std::vector<std::string>{"/env.sf2", "/file.sf2"}));
}

}  // namespace
