// The program's folder from argument 0, names in another letter case, and the
// executables of a folder, on real temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/system/program_files.h"

namespace fs = std::filesystem;
using namespace platform::linux_backend;

namespace {

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/kelvorix-programfiles-XXXXXX";
        path_ = ::mkdtemp(pattern) ? pattern : "";
    }
    ~Folder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::string File(const std::string& name, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) const {
        std::ofstream(*this / name) << "x";
        fs::permissions(*this / name, perms);
        return *this / name;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(ProgramPath, ComesFromArgumentZeroAsStartedOrFromTheSystemThroughPath) {
    auto exists = [](const std::string& path) {
        return path == "/games/quest/music/kelvorix" || path == "/usr/bin/kelvorix";
    };
    struct Case {
        const char* argv0;
        const char* expected;
    } cases[] = {
        {"/games/quest/music/kelvorix", "/games/quest/music/kelvorix"},  // a link stays a link
        {"./kelvorix", "/games/quest/music/kelvorix"},
        {"kelvorix", "/usr/bin/kelvorix"},            // through PATH
        {"./missing/kelvorix", "/usr/bin/kelvorix"},  // names no file
        {"", "/usr/bin/kelvorix"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgramPathFromArgv0(c.argv0, "/games/quest/music", "/usr/bin/kelvorix", exists), c.expected)
            << c.argv0;
    }
}

TEST(CaseBlindPath, TheExactNameWinsThenTheFirstMatchInByteOrder) {
    Folder folder;
    folder.File("theme.mid");
    folder.File("Other.MID");
    folder.File("other.mid");
    EXPECT_EQ(CaseBlindPath(folder / "theme.mid"), folder / "theme.mid");
    EXPECT_EQ(CaseBlindPath(folder / "THEME.MID"), folder / "theme.mid");
    EXPECT_EQ(CaseBlindPath(folder / "other.mid"), folder / "other.mid");
    EXPECT_EQ(CaseBlindPath(folder / "OTHER.mid"), folder / "Other.MID");
    EXPECT_EQ(CaseBlindPath(folder / "absent.mid"), folder / "absent.mid");
    EXPECT_EQ(CaseBlindPath(folder.path() + "/nofolder/THEME.MID"), folder.path() + "/nofolder/THEME.MID");
}

TEST(CaseBlindPath, LettersBeyondAToZAreFoldedInUtf8NamesAndBytesElsewhere) {
    Folder folder;
    folder.File("Th\xC3\xA8me.mid");                              // Thème.mid
    folder.File("Th\xC3\xA8me \xE6\x97\xA5\xE6\x9C\xAC.mid");     // Thème 日本.mid
    folder.File("\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1.mid");  // Σοφία.mid
    folder.File(
        "Stra\xC3\x9F"
        "e.mid");                      // Straße.mid
    folder.File("\xC3\x89t\xE9.mid");  // É, then a Latin-1 é: no UTF-8
    struct Case {
        const char* asked;
        const char* found;  // the same as `asked` when nothing matches
    } cases[] = {
        {"TH\xC3\x88ME.MID", "Th\xC3\xA8me.mid"},  // THÈME.MID
        {"th\xC3\xA8me.MID", "Th\xC3\xA8me.mid"},
        {"TH\xC3\x88ME \xE6\x97\xA5\xE6\x9C\xAC.MID", "Th\xC3\xA8me \xE6\x97\xA5\xE6\x9C\xAC.mid"},  // THÈME 日本.MID
        {"\xCF\x83\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91.MID", "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1.mid"},  // σΟΦΊΑ.MID
        {"STRASSE.MID", "STRASSE.MID"},  // simple folding: "ß" is not "ss"
        {"STRA\xE1\xBA\x9E"
         "E.MID",
         "Stra\xC3\x9F"
         "e.mid"},                                   // STRAẞE.MID: capital sharp s folds to "ß"
        {"THEME.MID", "THEME.MID"},                  // "è" is not "e"
        {"\xC3\x89T\xE9.MID", "\xC3\x89t\xE9.mid"},  // bytes: A-Z alone folded
        {"\xC3\xA9T\xE9.MID", "\xC3\xA9T\xE9.MID"},  // so "é" in UTF-8 does not meet "É" there
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaseBlindPath(folder / c.asked), folder / c.found) << c.asked;
    }
}

TEST(SameNameInAnyCase, FoldsUtf8TextAndComparesOtherBytesByTheAsciiRule) {
    EXPECT_TRUE(SameNameInAnyCase("\xC3\x84rger", "\xC3\xA4RGER"));                          // Ärger, äRGER
    EXPECT_TRUE(SameNameInAnyCase("\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\x98\xD0\xA0"));  // Мир, мИР
    EXPECT_FALSE(SameNameInAnyCase("\xC3\x84rger", "Arger"));
    EXPECT_TRUE(SameNameInAnyCase("A\xFF", "a\xFF"));
    EXPECT_FALSE(SameNameInAnyCase("\xC4\xFF", "\xE4\xFF"));  // Latin-1 Ä and ä: bytes, not letters
    EXPECT_EQ(CaseFolded("K\xE2\x84\xAA"), "kk");             // the Kelvin sign folds to "k"
}

TEST(ExecutablesIn, TakesRegularFilesWithAnExecuteBitAndLinksToThem) {
    Folder folder;
    folder.File("lingame.x86_64", fs::perms::owner_all);
    folder.File("start.sh", fs::perms::owner_read | fs::perms::group_exec);
    folder.File("readme.txt");
    fs::create_directory(folder / "bin");  // folders carry execute bits too
    fs::create_symlink(folder / "lingame.x86_64", folder / "game");
    fs::create_symlink(folder / "absent", folder / "dangling");
    EXPECT_EQ(ExecutablesIn(folder.path()), (std::vector<std::string>{"game", "lingame.x86_64", "start.sh"}));
    EXPECT_TRUE(ExecutablesIn(folder / "absent").empty());
    // The candidates come from the listing alone: every file and link, no folder.
    EXPECT_EQ(ProgramCandidatesIn(folder.path()),
              (std::vector<std::string>{"dangling", "game", "lingame.x86_64", "readme.txt", "start.sh"}));
    EXPECT_EQ(ExecutableKey(folder / "game"), ExecutableKey(folder / "lingame.x86_64"));
    for (const char* none : {"readme.txt", "dangling", "bin", "absent"})
        EXPECT_EQ(ExecutableKey(folder / none), std::nullopt) << none;
}

}  // namespace
