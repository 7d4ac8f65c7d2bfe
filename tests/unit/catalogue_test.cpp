/*
 * Checks the catalogue of host programs: what Build records from the parent folder and the named
 * hosts, and which names, kernel names and processes then match. Each test fills the fake system
 * first, lets BuildIn install it and build, and questions the catalogue it returns. Names in
 * Entries alternate with their full paths, and the shortest name and longest path bound the
 * lengths worth looking up. Questions about processes may still look at files after the build, so
 * the fake backend must outlive them.
 */
#include <gtest/gtest.h>

#include "fake/fake_backend.h"
#include "guard/host_catalogue.h"

namespace {

class CatalogueTest : public ::testing::Test {
protected:
    // Executables, named hosts and file keys have to be set in the fake system before this call,
    // since Build reads it. The entries stand for the "*.exe" files of "..", whose full paths are
    // formed from the parent of cwd.
    HostCatalogue BuildIn(const std::string& cwd, std::vector<std::string> parentEntries) {
        fb.sys().cwd = cwd;
        fb.sys().folders[".."] = std::move(parentEntries);
        platform::InstallBackend(&fb);
        HostCatalogue catalogue;
        catalogue.Build();
        return catalogue;
    }
    fake::FakeBackend fb;
};

TEST_F(CatalogueTest, RecordsNamesAndPathsInLowerCaseInSearchOrder) {
    const HostCatalogue c = BuildIn("/Games/Music", {"Game.EXE", "Setup.exe"});
    EXPECT_EQ(c.Entries, (std::vector<std::string>{"game.exe", "/games/game.exe", "setup.exe", "/games/setup.exe"}));
    EXPECT_EQ(c.MinNameLen, 8);
    // "/games/" is 7 characters and "setup.exe" 9.
    EXPECT_EQ(c.MaxPathLen, 16);
    EXPECT_TRUE(fb.Called("ListFolder .. .exe"));
}

TEST_F(CatalogueTest, BoundsFollowTheShortestNameAndLongestPath) {
    const HostCatalogue c = BuildIn("/g/m", {"medium.exe", "a.exe", "longest-name.exe"});
    EXPECT_EQ(c.MinNameLen, 5);
    // "/g/" and "longest-name.exe".
    EXPECT_EQ(c.MaxPathLen, 3 + 16);
}

TEST_F(CatalogueTest, ContainsFoldsOnlyAsciiCapitalsAndFiltersByLength) {
    // The accented name is 7 bytes long, so the bounds here are 7 and 16: "game" with 4 falls
    // below them, "/other/game.exe" with 15 lies within, and the name ending in ".extra.long" with
    // 26 is above.
    const HostCatalogue c = BuildIn("/Games/Music", {"Game.EXE", "Setup.exe", "\xC9t\xE9.exe"});
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"GAME.EXE", true},
        {"game.exe", true},
        {"/GAMES/SETUP.EXE", true},
        {"/games/game.exe", true},
        {"game", false},             // shorter than every name: nothing compared
        {"/other/game.exe", false},  // within the bounds, not catalogued
        {"/games/game.exe.extra.long", false},
        {"", false},
        {"\xC9t\xE9.exe", true},   // bytes above 127 stay as they are
        {"\xE9t\xE9.exe", false},  // ... so they do not fold
    };
    for (const Case& test : cases) EXPECT_EQ(c.Contains(test.name), test.expected) << test.name;
}

TEST_F(CatalogueTest, ExecutablesWithoutExtensionAndNamedHostsJoinTheExeFiles) {
    fb.sys().executables[".."] = {"Game.exe", "lingame.x86_64", "run.sh"};  // Game.exe found by both
    // A named host is recorded by its last component and by the whole text given. "helper" has no
    // folder, so both are the same and it appears twice in the entries.
    fb.sys().namedHosts = {"/opt/Quest/bin/x86_64/QuestBin", "helper"};
    const HostCatalogue c = BuildIn("/games/music", {"Game.exe"});
    EXPECT_EQ(c.Entries, (std::vector<std::string>{"game.exe", "/games/game.exe", "lingame.x86_64",
                                                   "/games/lingame.x86_64", "run.sh", "/games/run.sh", "questbin",
                                                   "/opt/quest/bin/x86_64/questbin", "helper", "helper"}));
    EXPECT_EQ(c.MinNameLen, 6);
    // The length of "/opt/quest/bin/x86_64/questbin", a named host: its paths count towards the
    // bound like those of the folder.
    EXPECT_EQ(c.MaxPathLen, 30);
    // A path that names no file the system knows, and a bare name, count by name.
    for (const char* name : {"questbin", "/opt/quest/bin/x86_64/questbin", "helper"}) {
        EXPECT_TRUE(c.Contains(name)) << name;
    }
    // The files marked executable count by what runs: their names alone do not.
    for (const char* name : {"lingame.x86_64", "/GAMES/RUN.SH"}) {
        EXPECT_FALSE(c.Contains(name)) << name;
        // NamesAnEntry asks only whether the name is recorded, where Contains also asks whether
        // the name alone is enough to count.
        EXPECT_TRUE(c.NamesAnEntry(name)) << name;
    }
    // The last component matches an entry, but a path has to match as a whole.
    EXPECT_FALSE(c.Contains("/games/questbin"));
    EXPECT_FALSE(c.NamesAnEntry("/games/questbin"));
}

TEST_F(CatalogueTest, KernelNamesMatchTheFirstFifteenBytesOfAName) {
    fb.sys().executables[".."] = {"averyverylonggamename", "run.sh"};
    const HostCatalogue c = BuildIn("/games/music", {});
    // The long name has 21 bytes. Its first 15 match; all 21 do not, since a kernel name is never
    // that long, and neither do 14, since a shorter prefix is not the kernel's cut.
    struct Case {
        const char* kernelName;
        bool expected;
    } cases[] = {
        {"averyverylongga", true},  // the kernel's cut of the long name
        {"averyverylonggamename", false},
        {"averyverylongg", false},
        {"run.sh", true},
        {"RUN.SH", true},
        {"sh", false},
        {"", false},
    };
    for (const Case& test : cases) EXPECT_EQ(c.ContainsKernelName(test.kernelName), test.expected) << test.kernelName;
    // A process of that kernel name counts once it runs the file.
    const platform::FileKey shell = fake::FakeFileKey("/bin/sh");
    // With this key as the script's file a process counts, whatever its kernel name. With the
    // shell's key in the same place it does not, though its name and arguments are unchanged.
    const platform::FileKey script = fake::FakeFileKey("../run.sh");
    EXPECT_TRUE(c.ContainsProcess(fake::ProcessRunning(9, "sh", shell, {"./run.sh"}, script, "run.sh")));
    EXPECT_TRUE(c.ContainsProcess(fake::ProcessRunning(9, "x", shell, {"-x"}, script, "run.sh")));
    EXPECT_FALSE(c.ContainsProcess(fake::ProcessRunning(9, "sh", shell, {"./run.sh"}, shell, "run.sh")));
    EXPECT_FALSE(c.ContainsProcess({9, "sh", "run.sh"}));  // nothing known of its files
    EXPECT_FALSE(c.ContainsProcess({9, "run.sh", ""}));
    EXPECT_FALSE(c.ContainsProcess({9, "sh", "bash"}));
}

TEST_F(CatalogueTest, TheRootIsItsOwnParent) {
    const HostCatalogue c = BuildIn("/", {"tool.exe"});
    // The path starts with one slash, not two.
    EXPECT_EQ(c.Entries, (std::vector<std::string>{"tool.exe", "/tool.exe"}));
}

TEST_F(CatalogueTest, AnEmptyOrUnreadableFolderMatchesNothing) {
    const HostCatalogue c = BuildIn("/games/music", {});
    EXPECT_TRUE(c.Entries.empty());
    EXPECT_EQ(c.MinNameLen, 0);
    // The folder prefix "/games/" counts even with no file in it. The bounds 0 and 7 therefore let
    // "" and "/games/" through, and it is the lookup that has to refuse them.
    EXPECT_EQ(c.MaxPathLen, 7);
    for (const char* name : {"", "game.exe", "/games/"}) EXPECT_FALSE(c.Contains(name)) << name;
    EXPECT_FALSE(c.ContainsAny({"", "x"}));
    EXPECT_FALSE(c.ContainsAny({}));
}

TEST_F(CatalogueTest, ContainsAnyComparesElementsUnchanged) {
    const HostCatalogue c = BuildIn("/games/music", {"game.exe", "data.exe"});
    EXPECT_TRUE(c.ContainsAny({"init", "bash", "data.exe"}));  // only the last one is catalogued
    EXPECT_TRUE(c.ContainsAny({"/games/game.exe"}));
    // The caller has to pass lower case, as the entries are.
    EXPECT_FALSE(c.ContainsAny({"GAME.EXE"}));  // not lower-cased here
}

TEST_F(CatalogueTest, FindsPathsLongerThanTheOldLimits) {
    const std::string deep = "/" + std::string(300, 'd');
    const std::string name = std::string(250, 'n') + ".exe";
    const HostCatalogue c = BuildIn(deep + "/music", {name});
    EXPECT_TRUE(c.Contains(deep + "/" + name));
    // 301 + 1 + 254 = 556 characters.
    EXPECT_EQ(c.MaxPathLen, static_cast<std::int32_t>(deep.size() + 1 + name.size()));
}

TEST_F(CatalogueTest, ANamedPathCountsByTheFileItNamesAndAnExeAlwaysByName) {
    const platform::FileKey bin = fake::FakeFileKey("/opt/quest/bin/questbin");
    // The key is stored under the path as the named host spells it, capitals included, while the
    // entry itself is in lower case.
    fb.sys().fileKeys["/opt/quest/bin/QuestBin"] = bin;
    fb.sys().fileKeys["/opt/quest/Quest.exe"] = fake::FakeFileKey("/opt/quest/Quest.exe");
    fb.sys().namedHosts = {"/opt/quest/bin/QuestBin", "/opt/quest/Quest.exe"};
    fb.sys().executables[".."] = {"Launcher.EXE"};
    const HostCatalogue c = BuildIn("/games/music", {});
    const platform::FileKey wine = fake::FakeFileKey("/usr/lib/wine/wine64-preloader");
    using fake::ProcessRunning;
    EXPECT_TRUE(c.ContainsProcess(ProcessRunning(9, "QuestBin", bin)));
    // The same name as above, but the process runs another file. With no file known, as in the
    // next check, the name is not enough either.
    EXPECT_FALSE(c.ContainsProcess(ProcessRunning(9, "QuestBin", wine)));
    EXPECT_FALSE(c.ContainsProcess({9, "questbin"}));
    // Wine runs its loader: a "*.exe" counts by its name, wherever it is found.
    EXPECT_TRUE(c.ContainsProcess(ProcessRunning(9, "quest.exe", wine)));
    // Launcher.EXE comes from the executables and not from the "*.exe" listing; its extension, in
    // any case, makes it count by name.
    EXPECT_TRUE(c.ContainsProcess(ProcessRunning(9, "launcher.exe", wine)));
    EXPECT_TRUE(c.ContainsProcess({9, "/opt/quest/quest.exe"}));
}

TEST_F(CatalogueTest, FiftyThousandFilesAreLookedUpWithoutComparingEachEntry) {
    std::vector<std::string> exe, marked;
    for (int i = 0; i < 50000; ++i) {
        exe.push_back("game" + std::to_string(i) + ".exe");
        marked.push_back("data" + std::to_string(i));
    }
    fb.sys().executables[".."] = marked;
    fb.sys().executables[".."].push_back("game7.exe");  // found by both: recorded once
    const HostCatalogue c = BuildIn("/g/m", exe);
    // 50000 "*.exe" files and 50000 others, each with a name and a path. A second game7.exe would
    // make it 200002.
    EXPECT_EQ(c.Entries.size(), 2u * 100000u);
    EXPECT_TRUE(c.Contains("GAME49999.EXE"));
    // One past the last number made above.
    EXPECT_FALSE(c.Contains("game50000.exe"));
    EXPECT_TRUE(c.ContainsProcess(fake::ProcessRunning(9, "data123", fake::FakeFileKey("../data123"))));
    // The folder's files are looked at only for a process named like one, once each.
    EXPECT_TRUE(c.ContainsProcess(fake::ProcessRunning(10, "data123", fake::FakeFileKey("../data123"))));
    // The name matches an entry, so ../data124 is looked at, but the process runs the file in
    // /bin.
    EXPECT_FALSE(c.ContainsProcess(fake::ProcessRunning(11, "data124", fake::FakeFileKey("/bin/data124"))));
    EXPECT_EQ(fb.sys().executableLooks, (std::vector<std::string>{"../data123", "../data124"}))
        << "game7.exe, listed as a \"*.exe\" too, needs no look";
}

// A file that is not marked as a program is no host, whatever runs under its name;
// one that is counts while a process runs it, and the look is made once.
TEST_F(CatalogueTest, AFileOfTheFolderCountsOnlyWhereTheSystemMarksItAndAProcessRunsIt) {
    fb.sys().executables[".."] = {"lingame"};
    fb.sys().unmarkedFiles[".."] = {"sh", "notes.EXE"};
    const HostCatalogue c = BuildIn("/games/music", {});
    EXPECT_FALSE(c.NamesAnEntry("notes.exe")) << "an unmarked \"*.exe\" found only as a candidate";
    const platform::FileKey shell = fake::FakeFileKey("/bin/sh");
    EXPECT_FALSE(c.ContainsProcess(fake::ProcessRunning(9, "sh", shell)));
    // Even a process that runs this very file does not count, because the file is not marked.
    EXPECT_FALSE(c.ContainsProcess(fake::ProcessRunning(9, "sh", fake::FakeFileKey("../sh"))));
    EXPECT_TRUE(c.ContainsProcess(fake::ProcessRunning(9, "lingame", fake::FakeFileKey("../lingame"))));
    EXPECT_TRUE(c.ContainsProcess(fake::ProcessRunning(9, "lingame", fake::FakeFileKey("../lingame"))));
    // Two questions about "sh" and two about "lingame" cost one look each, so a refusal is
    // remembered as well as a match. The looks use the folder's own spelling, not the lower case
    // of the entries.
    EXPECT_EQ(fb.sys().executableLooks, (std::vector<std::string>{"../notes.EXE", "../sh", "../lingame"}));
}

}  // namespace
