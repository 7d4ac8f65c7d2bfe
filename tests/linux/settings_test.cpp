// The settings file's lines, the environment over the file, and files that
// cannot be settings files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/settings.h"
#include "support/test_support.h"

namespace {

using platform::linux_backend::Environment;
using platform::linux_backend::kSettingsFileLimit;
using platform::linux_backend::Settings;
using platform::linux_backend::SettingsFile;
using platform::linux_backend::SettingsFolder;
using test_support::TempFolder;

using Values = std::map<std::string, std::string>;

// Only these three keys are collected, though the warnings below name wave and host as known too;
// a case that sets one of those would need it added here. A key without a value is left out of the
// map, so "audio =" must give an empty map, not an entry with an empty string.
Values ValuesOf(const SettingsFile& file) {
    Values values;
    for (const char* key : {"soundfont", "audio", "loop"})
        if (auto v = file.Value(key)) values[key] = *v;
    return values;
}

// Each text is parsed from memory under the name f.conf, then checked twice: for the values it
// leaves and for the full list of warnings. A case with an empty warning list therefore also
// proves that nothing was complained about.
TEST(SettingsFileTest, LinesGiveValuesAndOneWarningPerBadLine) {
    struct Case {
        const char* name;
        std::string text;
        Values values;
        std::vector<std::string> warnings;  // after "kelvorix: f.conf"
    };
    // Line numbers count blank and comment lines: in "x\n\ny = 1\naudio = null\n[section]\n" the
    // bad lines are 1, 3 and 5. The byte order mark is a literal of its own because "\xBF"
    // followed directly by "audio" would take the "a" as another hex digit.
    const std::vector<Case> cases = {
        {"empty file", "", {}, {}},
        {"one key", "soundfont = /x/gm.sf2\n", {{"soundfont", "/x/gm.sf2"}}, {}},
        {"both keys, no last newline",
         "soundfont=/a.sf2\naudio = null",
         {{"soundfont", "/a.sf2"}, {"audio", "null"}},
         {}},
        {"blanks and tabs around key and value",
         "  \taudio\t=  file:/tmp/o.wav \t\n",
         {{"audio", "file:/tmp/o.wav"}},
         {}},
        {"comments and blank lines", "# a comment\n\n   # indented\n\naudio = alsa\n", {{"audio", "alsa"}}, {}},
        {"the loop mode", "loop = exact\n", {{"loop", "exact"}}, {}},
        {"a # after a value belongs to it", "soundfont = /fonts/#1.sf2\n", {{"soundfont", "/fonts/#1.sf2"}}, {}},
        {"an = in the value", "audio = file:/tmp/a=b.wav\n", {{"audio", "file:/tmp/a=b.wav"}}, {}},
        {"keys in any case", "SoundFont = /c.sf2\nAUDIO = null\n", {{"soundfont", "/c.sf2"}, {"audio", "null"}}, {}},
        {"CR LF line ends", "audio = null\r\nsoundfont = /d.sf2\r\n", {{"audio", "null"}, {"soundfont", "/d.sf2"}}, {}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "audio = null\n",
         {{"audio", "null"}},
         {}},
        {"empty value is not set", "audio =\n", {}, {}},
        {"line without =",
         "audio null\nsoundfont = /e.sf2\n",
         {{"soundfont", "/e.sf2"}},
         {":1: not a \"key = value\" line; the line is ignored"}},
        {"no key", "= /f.sf2\n", {}, {":1: not a \"key = value\" line; the line is ignored"}},
        {"unknown key, the rest still counts",
         "audio = null\nvolume = 3\n\nsoundfont = /g.sf2\n",
         {{"audio", "null"}, {"soundfont", "/g.sf2"}},
         {":2: unknown key \"volume\" (known: soundfont, audio, loop, wave, host); the line is ignored"}},
        {"a key set twice: the later wins",
         "audio = alsa\n#\naudio = null\n",
         {{"audio", "null"}},
         {":3: \"audio\" was set on line 1 already; this line wins"}},
        {"several bad lines, each named",
         "x\n\ny = 1\naudio = null\n[section]\n",
         {{"audio", "null"}},
         {":1: not a \"key = value\" line; the line is ignored",
          ":3: unknown key \"y\" (known: soundfont, audio, loop, wave, host); the line is ignored",
          ":5: not a \"key = value\" line; the line is ignored"}},
        {"an unknown key's control bytes are shown, so each warning stays one line",
         "vol\rume = 1\n\x1b[2J\x7f = 2\nloop = exact\n",
         {{"loop", "exact"}},
         {":1: unknown key \"vol\\x0dume\" (known: soundfont, audio, loop, wave, host); the line is ignored",
          ":2: unknown key \"\\x1b[2J\\x7f\" (known: soundfont, audio, loop, wave, host); the line is ignored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsFile file = SettingsFile::Parse(c.text, "f.conf");
        EXPECT_EQ(ValuesOf(file), c.values);
        std::vector<std::string> expected;
        // The cases hold only the part from the line number on, so ":1: not a ..." becomes
        // "kelvorix: f.conf:1: not a ...".
        for (const std::string& w : c.warnings) expected.push_back("kelvorix: f.conf" + w);
        // Whole lists are compared, so the order of the warnings counts as well as their text.
        EXPECT_EQ(file.warnings(), expected);
    }
}

// Asking for a name outside the known keys is no error; it gives the same answer as a known key
// that was not set.
TEST(SettingsFileTest, UnknownKeysHaveNoValue) {
    const SettingsFile file = SettingsFile::Parse("audio = null\n", "f.conf");
    EXPECT_EQ(file.Value("volume"), std::nullopt);
}

// One Settings object is kept while the environment map changes under it, so the lookup has to
// happen at each Get; a value cached on construction would fail the second soundfont check.
TEST(SettingsTest, TheEnvironmentWinsOverTheFile) {
    std::map<std::string, std::string> env;
    // The map is captured by reference so that later edits are seen. Null stands for an absent
    // variable, as with getenv, and the returned pointer lasts only while that map entry stays
    // unchanged.
    Environment lookup = [&env](const char* name) -> const char* {
        auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
    };
    const Settings settings(SettingsFile::Parse("soundfont = /file.sf2\naudio = null\n", "f.conf"), lookup);
    EXPECT_EQ(settings.Get("soundfont"), "/file.sf2");
    // The key "soundfont" is looked up as KELVORIX_SOUNDFONT: prefix and upper case.
    env["KELVORIX_SOUNDFONT"] = "/env.sf2";
    EXPECT_EQ(settings.Get("soundfont"), "/env.sf2");
    EXPECT_EQ(settings.FromEnvironment("soundfont"), "/env.sf2");
    // The file does set audio to "null", but FromEnvironment leaves the file out, so a caller can
    // tell where a value came from.
    EXPECT_EQ(settings.FromEnvironment("audio"), std::nullopt);
    env["KELVORIX_AUDIO"] = "";  // empty counts as not set
    EXPECT_EQ(settings.Get("audio"), "null");
    env["KELVORIX_AUDIO"] = "alsa";
    EXPECT_EQ(settings.Get("audio"), "alsa");
    EXPECT_EQ(settings.Get("volume"), std::nullopt);

    // A default-made SettingsFile holds no values. The map still has soundfont and audio from
    // above, so it is cleared before the check.
    const Settings none(SettingsFile(), lookup);
    env.clear();
    EXPECT_EQ(none.Get("soundfont"), std::nullopt);
}

class SettingsLoadTest : public ::testing::Test {
protected:
    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is handed back. Binary mode keeps the bytes as given. A name such as
    // "bin/kelvorix.conf" needs its folder to exist first, since a stream creates none.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A refused file gives exactly one warning, and it carries no line number because no single
    // line is to blame.
    static std::vector<std::string> Refused(const std::string& path, const std::string& why) {
        return {"kelvorix: " + path + ": " + why + "; the file is ignored"};
    }
    TempFolder dir_;
};

// Two ways to be missing: no file in an existing folder, and no folder either. Both must stay
// silent, since having no settings file is normal.
TEST_F(SettingsLoadTest, AMissingFileSaysNothing) {
    for (const std::string& path : {dir_.path() + "/kelvorix.conf", dir_.path() + "/no/such/kelvorix.conf"}) {
        const SettingsFile file = SettingsFile::Load(path);
        EXPECT_TRUE(file.warnings().empty()) << path;
        EXPECT_EQ(file.Value("audio"), std::nullopt);
    }
}

TEST_F(SettingsLoadTest, APlainFileIsParsedWithItsPathInTheWarnings) {
    const std::string path = Write("kelvorix.conf", "audio = null\nloud = yes\n");
    const SettingsFile file = SettingsFile::Load(path);
    EXPECT_EQ(file.Value("audio"), "null");
    // ASSERT stops the test here, because reading element 0 of an empty list below would be
    // undefined.
    ASSERT_EQ(file.warnings().size(), 1u);
    EXPECT_EQ(file.warnings()[0],
              "kelvorix: " + path +
                  ":2: unknown key \"loud\" (known: soundfont, audio, loop, wave, host); the line is ignored");
    EXPECT_EQ(file.path(), path);
}

// Refusal is all or nothing: the binary file starts with a valid "audio = null" line, yet audio
// must have no value afterwards.
TEST_F(SettingsLoadTest, FilesThatCannotBeSettingsAreRefusedWhole) {
    const std::string folder = dir_.Sub("kelvorix.conf");
    std::string binary = "audio = null\n";
    // The length 4 is needed because the literal starts with a zero byte, at which a plain C
    // string would end with nothing added.
    binary += std::string("\0\x01\x02\xff", 4);
    const std::string binaryPath = Write("binary.conf", binary);
    // One byte over the limit, and all of it "#", so the content would pass as a comment and only
    // the size can cause the refusal.
    const std::string hugePath = Write("huge.conf", std::string(kSettingsFileLimit + 1, '#'));
    const std::string fifoPath = dir_.path() + "/fifo.conf";
    // Nobody writes to this pipe. A plain blocking open for reading would wait for a writer and
    // hang the test, so Load must find out the file type without that wait.
    ASSERT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);
    struct Case {
        std::string path, why;
    };
    std::vector<Case> cases = {
        {folder, "is a folder, not a settings file"},
        {binaryPath, "is not a text file"},
        {hugePath, "is larger than 64 KiB"},
        {fifoPath, "is not a plain file"},
    };
    if (::geteuid() != 0) {  // root reads any file
        const std::string locked = Write("locked.conf", "audio = null\n");
        ::chmod(locked.c_str(), 0);
        cases.push_back({locked, "cannot be read (Permission denied)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const SettingsFile file = SettingsFile::Load(c.path);
        EXPECT_EQ(file.warnings(), Refused(c.path, c.why));
        EXPECT_EQ(file.Value("audio"), std::nullopt);
    }
    // Just within the limit is still read.
    std::string big(kSettingsFileLimit - 13, '#');
    // These are the 13 bytes left free above: one line feed and the 12 characters of "audio =
    // null". The setting sits at the very end, so it is found only if the file is read to its last
    // byte.
    big += "\naudio = null";
    ASSERT_EQ(big.size(), kSettingsFileLimit);
    EXPECT_EQ(SettingsFile::Load(Write("big.conf", big)).Value("audio"), "null");
}

TEST_F(SettingsLoadTest, TheFileCountsInTheFolderWhereTheMidiFileWasFound) {
    const std::string program = dir_.Sub("bin") + "/";
    const std::string music = dir_.Sub("music") + "/";
    const std::string bare = dir_.Sub("bare") + "/";
    const std::string other = dir_.Sub("other") + "/";
    Write("bin/kelvorix.conf", "audio = null\n");
    // The upper-case name is deliberate: "none-working-has-one" gives the music folder only if the
    // settings file is found in any letter case.
    Write("music/KELVORIX.CONF", "audio = null\n");
    // Once there is a MIDI file, its folder is the answer even without settings in it, as
    // "midi-without-settings" shows; there is no falling back to the program's folder. With
    // neither a MIDI file nor any settings, the program's folder is given.
    struct Case {
        const char* id;
        std::string programFolder, workingFolder, midiFile, folder;
    } cases[] = {
        // The MIDI file decides: beside the program, or in the working folder.
        {"midi-beside-program", program, music, program + "theme.mid", program},
        {"midi-in-working-folder", program, music, music + "theme.mid", music},
        {"midi-without-settings", program, music, other + "theme.mid", other},
        // No MIDI file: the program's folder when it holds one, else the working folder's.
        {"none-program-has-one", program, music, "", program},
        {"none-working-has-one", bare, music, "", music},
        {"none-anywhere", bare, other, "", bare},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsFolder(c.programFolder, c.workingFolder, c.midiFile), c.folder) << c.id;
    }
}

}  // namespace
