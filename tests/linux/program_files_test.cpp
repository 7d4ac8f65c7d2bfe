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
}

}  // namespace
