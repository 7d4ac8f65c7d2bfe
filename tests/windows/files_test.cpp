// The files, the process list and the error texts of the Windows backend, on
// the real file system, each test in a fresh folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/windows/parts.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace {

using platform::windows_backend::NewWin32System;
using platform::windows_backend::Utf8;
using platform::windows_backend::Wide;

// Reads in binary, so line ends and zero bytes come back as they are on disk. The path goes
// through Wide, so a name beyond the code page opens too. A file that cannot be opened gives "",
// the same as an empty one.
std::string ReadAll(const std::string& path) {
    std::ifstream in(Wide(path).c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Binary mode keeps "\n" from becoming "\r\n", and trunc drops whatever the file held. A failed
// open is not reported here.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(Wide(path).c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every entry of a folder but "." and "..", sorted.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The first call already delivers an entry, hence the do-while. Hidden and system entries are
    // found as well, so a temporary file left behind shows up whatever its attributes.
    const HANDLE search = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = Utf8(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The order in which a search delivers names depends on the file system; sorting lets the
    // tests compare with fixed lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Works depth first, because RemoveDirectoryW only removes an empty folder. Entries has closed its
// search and returned the complete list before the first deletion, so nothing is deleted under a
// running search.
void RemoveTree(const std::string& folder) {
    for (const std::string& name : Entries(folder)) {
        const std::wstring path = Wide(folder + "\\" + name);
        // Read before the next call resets the attributes: the directory bit chosen here decides
        // between recursion and deletion.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // DeleteFileW refuses a read-only file, and some tests leave their target with such
        // attributes.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // INVALID_FILE_ATTRIBUTES has all bits set, so without the first check a failed query
        // would pass for a folder.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveTree(Utf8(path));
        } else {
            DeleteFileW(path.c_str());
        }
    }
    RemoveDirectoryW(Wide(folder).c_str());
}

// GoogleTest builds a new fixture object for each test, so each one gets its own system_ and its
// own folder_.
class Win32FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
        // Static, because the fixture object is new for each test while the count has to go on.
        // Together with the process id it keeps folders apart, such as "-4711-1" and then
        // "-4711-2", also between two runs at the same time.
        static int serial = 0;
        folder_ = std::string(temp) + "kelvorix-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(++serial);
        // Creation fails if the folder is already there, so leftovers under the same name stop the
        // test before its body runs.
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    }
    void TearDown() override { RemoveTree(folder_); }

    std::string In(const std::string& name) const { return folder_ + "\\" + name; }

    std::unique_ptr<platform::System> system_ = NewWin32System();
    std::string folder_;
};

TEST_F(Win32FilesTest, ReplaceFileWritesExactlyTheBytesAndLeavesNoTemporary) {
    const std::string target = In("save3.txt");
    WriteAll(target, "an earlier, longer content that must be gone");
    // The length is given because the literal holds a zero byte: "120", "\r\n", "480", "\0" and
    // "\xff" make 3 + 2 + 3 + 1 + 1 = 10. Without it the string would end after 8 bytes.
    const std::string bytes = std::string("120\r\n480\0\xff", 10);
    ASSERT_EQ(system_->ReplaceWholeFile(target, bytes), 0);
    EXPECT_EQ(ReadAll(target), bytes);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"save3.txt"});

    // Empty content is a valid save that empties the file, not an error.
    ASSERT_EQ(system_->ReplaceWholeFile(target, ""), 0);
    EXPECT_EQ(ReadAll(target), "");
}

// Another program's handle on the target while the save runs.
HANDLE HoldOpen(const std::string& path, DWORD access, DWORD sharing) {
    // The sharing mask states what other opens may do while this handle lives. OPEN_EXISTING means
    // that the target has to be written first.
    return CreateFileA(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(Win32FilesTest, ATargetHeldOpenByAReaderThatSharesWritingIsWrittenInPlace) {
    const std::string target = In("save3.txt");
    WriteAll(target, "an earlier, longer content");
    // Without FILE_SHARE_DELETE the target can be neither renamed over nor deleted while this
    // handle is open, which leaves writing into the existing file.
    const HANDLE reader = HoldOpen(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(system_->ReplaceWholeFile(target, "120480"), 0);
    // The reader reads the new bytes through its own handle.
    char bytes[64] = {};
    DWORD read = 0;
    SetFilePointer(reader, 0, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(reader, bytes, sizeof bytes, &read, nullptr));
    CloseHandle(reader);
    // Only the bytes actually read are compared. A tail of the longer earlier content would make
    // the count more than 6 and show here.
    EXPECT_EQ(std::string(bytes, read), "120480");
    EXPECT_EQ(ReadAll(target), "120480");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"save3.txt"});
}

TEST_F(Win32FilesTest, ATargetHeldOpenWithDeleteSharingTooGetsTheBytes) {
    // Whether the rename gets past this reader depends on the system; the
    // bytes arrive either way.
    const std::string target = In("save3.txt");
    WriteAll(target, "an earlier, longer content");
    const HANDLE reader = HoldOpen(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(system_->ReplaceWholeFile(target, "120480"), 0);
    CloseHandle(reader);
    // Read by path only: had a rename put a new file in place, the reader's handle would still
    // have referred to the old one.
    EXPECT_EQ(ReadAll(target), "120480");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"save3.txt"});
}

TEST_F(Win32FilesTest, ATargetHeldOpenWithoutWriteSharingIsRefusedAsCreatingItWould) {
    const std::string target = In("save3.txt");
    WriteAll(target, "earlier");
    const HANDLE reader = HoldOpen(target, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The reader shares neither writing nor deleting, so both ways are closed. The error comes
    // back as the result and stays available from LastError.
    EXPECT_EQ(system_->ReplaceWholeFile(target, "120480"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(system_->LastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(reader);
    EXPECT_EQ(ReadAll(target), "earlier");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"save3.txt"});
}

TEST_F(Win32FilesTest, HiddenSystemAndReadOnlyTargetsAreRefusedAndKept) {
    const struct {
        const char* name;
        DWORD attributes;
    } cases[] = {
        {"hidden", FILE_ATTRIBUTE_HIDDEN},
        {"system", FILE_ATTRIBUTE_SYSTEM},
        {"read-only", FILE_ATTRIBUTE_READONLY},
        {"hidden and archive", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
    };
    const std::string target = In("save3.txt");
    for (const auto& c : cases) {
        // Undoes the round before, since WriteAll could not truncate a hidden, system or read-only
        // file. In the first round there is no file yet and the call's failure does not matter.
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteAll(target, "earlier");
        ASSERT_TRUE(SetFileAttributesA(target.c_str(), c.attributes)) << c.name;
        // Reads the bits back, so that a file system that ignored them cannot make the round
        // meaningless. The mask lets other bits be set.
        ASSERT_EQ(GetFileAttributesA(target.c_str()) & c.attributes, c.attributes) << c.name;
        EXPECT_EQ(system_->ReplaceWholeFile(target, "120480"), ERROR_ACCESS_DENIED) << c.name;
        EXPECT_EQ(system_->LastError(), ERROR_ACCESS_DENIED) << c.name;
        EXPECT_EQ(ReadAll(target), "earlier") << c.name;
        EXPECT_EQ(GetFileAttributesA(target.c_str()) & c.attributes, c.attributes) << c.name;
        EXPECT_EQ(Entries(folder_), std::vector<std::string>{"save3.txt"}) << c.name;
    }
    // An archive bit alone is no reason to refuse.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_ARCHIVE);
    // Setting attributes replaces the whole set, so the hidden bit of the last round is gone by
    // now.
    EXPECT_EQ(system_->ReplaceWholeFile(target, "120480"), 0);
    EXPECT_EQ(ReadAll(target), "120480");
}

// The folder's literal is split before "b" because a hex escape takes every hex digit that
// follows: "\xAD" and "b" in one piece would be read as a single escape.
TEST_F(Win32FilesTest, PathsBeyondTheCodePageAreUtf8) {
    // "Příběh" holds letters that no Western code page has.
    const std::string folder =
        In("P\xC5\x99\xC3\xAD"
           "b\xC4\x9Bh");
    ASSERT_TRUE(system_->CreateFolder(folder));
    ASSERT_TRUE(system_->CreateFolder(folder + "\\pozice"));
    const std::string target = folder + "\\pozice\\save\xC5\x99.txt";
    // The content is deliberately not valid UTF-8: "\xEA" followed by "t" must arrive unchanged,
    // as only paths are converted.
    ASSERT_EQ(system_->ReplaceWholeFile(target, "Qu\xEAte"), 0);
    EXPECT_TRUE(system_->FileExists(target));
    EXPECT_EQ(system_->ListFolder(folder + "\\pozice", ".txt"), std::vector<std::string>{"save\xC5\x99.txt"});
    // An empty ending matches every name, folders included.
    EXPECT_EQ(system_->ListFolder(folder_, ""), std::vector<std::string>{"P\xC5\x99\xC3\xAD"
                                                                         "b\xC4\x9Bh"});
    EXPECT_EQ(ReadAll(target), "Qu\xEAte");

    wchar_t previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(folder).c_str()));
    const std::string current = system_->CurrentDirectory();
    // The working folder belongs to the whole process, and Windows does not remove a folder in use
    // as one, so it is put back before TearDown.
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(current, folder);
}

TEST_F(Win32FilesTest, ReplaceFileInAMissingFolderFailsWithThePathError) {
    const int code = system_->ReplaceWholeFile(In("missing\\save.txt"), "x");
    EXPECT_EQ(code, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(system_->LastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(system_->ErrorText(code).empty());
}

TEST_F(Win32FilesTest, ReplaceFileBeneathAFileFails) {
    // "pozice" exists as a file, so nothing can be made inside it.
    WriteAll(In("pozice"), "a file");
    EXPECT_FALSE(system_->CreateFolder(In("pozice")));
    // Only failure is required here, not a particular error code.
    EXPECT_NE(system_->ReplaceWholeFile(In("pozice\\save.txt"), "x"), 0);
    EXPECT_EQ(ReadAll(In("pozice")), "a file");
}

TEST_F(Win32FilesTest, AFolderInThePlaceOfTheFileIsLeftAloneWithoutTemporary) {
    ASSERT_TRUE(CreateDirectoryA(In("save.txt").c_str(), nullptr));
    EXPECT_NE(system_->ReplaceWholeFile(In("save.txt"), "x"), 0);
    EXPECT_FALSE(system_->FileExists(In("save.txt")));
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"save.txt"});
}

TEST_F(Win32FilesTest, CreateDirectoryReportsAFolderThatExists) {
    EXPECT_TRUE(system_->CreateFolder(In("pozice")));
    EXPECT_FALSE(system_->CreateFolder(In("pozice")));
    // This code lets a caller tell a folder that is already there from one that could not be made.
    EXPECT_EQ(system_->LastError(), ERROR_ALREADY_EXISTS);
}

TEST_F(Win32FilesTest, FileExistsIsTrueOnlyForFiles) {
    WriteAll(In("theme.mid"), "MThd");
    ASSERT_TRUE(CreateDirectoryA(In("folder.mid").c_str(), nullptr));
    EXPECT_TRUE(system_->FileExists(In("theme.mid")));
    EXPECT_TRUE(system_->FileExists(In("THEME.MID")));  // the file system ignores letter case
    EXPECT_FALSE(system_->FileExists(In("folder.mid")));
    EXPECT_FALSE(system_->FileExists(In("missing.mid")));
    EXPECT_FALSE(system_->FileExists(""));
}

TEST_F(Win32FilesTest, ListFolderReportsEveryMatchingEntryWhateverItsAttributes) {
    for (const char* name : {"quest.exe", "SETUP.EXE", "readme.txt", "quest.exe.txt", "hidden.exe"}) {
        WriteAll(In(name), "MZ");
    }
    SetFileAttributesA(In("hidden.exe").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    ASSERT_TRUE(CreateDirectoryA(In("data.exe").c_str(), nullptr));

    std::vector<std::string> names = system_->ListFolder(folder_, ".exe");
    std::sort(names.begin(), names.end());
    // "SETUP.EXE" matches although its case differs, "quest.exe.txt" does not because the ending
    // decides, and the folder "data.exe" counts as an entry. Upper case sorts first by byte value.
    EXPECT_EQ(names, (std::vector<std::string>{"SETUP.EXE", "data.exe", "hidden.exe", "quest.exe"}));
}

TEST_F(Win32FilesTest, ListFolderOfTheParentFolder) {
    ASSERT_TRUE(CreateDirectoryA(In("music").c_str(), nullptr));
    WriteAll(In("quest.exe"), "MZ");
    char previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof previous, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(In("music").c_str()));
    const std::string current = system_->CurrentDirectory();
    // ".." is resolved against the working folder, now "music", so this lists the test's own
    // folder.
    const std::vector<std::string> names = system_->ListFolder("..", ".exe");
    SetCurrentDirectoryA(previous);

    EXPECT_EQ(names, std::vector<std::string>{"quest.exe"});
    // The working folder as the system reports it: a full path, no trailing "\".
    ASSERT_GE(current.size(), 6u);
    // "\music" is 6 characters; the size check above keeps the subtraction from wrapping below
    // zero.
    EXPECT_EQ(current.substr(current.size() - 6), "\\music");
    EXPECT_EQ(current[1], ':');
}

TEST_F(Win32FilesTest, ListFolderOfAMissingFolderGivesNothing) {
    EXPECT_TRUE(system_->ListFolder(In("missing"), ".exe").empty());
    // An empty list alone could also mean an empty folder; the error tells the two apart.
    EXPECT_NE(system_->LastError(), 0);
}

TEST(Win32System, TheExecutableIsTheRunningModule) {
    auto system = NewWin32System();
    const std::string path = system->ExecutablePath();
    ASSERT_GT(path.size(), 3u);
    EXPECT_EQ(path[1], ':');
    std::string lower = path;
    // Lowers ASCII letters only, so bytes of UTF-8 letters stay intact and the locale has no say.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    EXPECT_NE(lower.find("kelvorix_windows_tests.exe"), std::string::npos) << path;
}

TEST(Win32System, TheProcessListHoldsTheRunningProgram) {
    auto system = NewWin32System();
    auto snapshot = system->SnapshotProcesses();
    ASSERT_NE(snapshot, nullptr);
    platform::ProcessEntry entry;
    ASSERT_TRUE(snapshot->First(entry));
    // First has already given one entry. The count bounds the walk, so a Next that never ended
    // would fail the last check instead of hanging the test.
    int entries = 1;
    bool own = false;
    do {
        // Matched by id, since another process may run under the same name.
        if (entry.processId == system->CurrentProcessId()) {
            own = true;
            std::string name = entry.exeFile;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
            EXPECT_NE(name.find("kelvorix_windows_tests.exe"), std::string::npos) << entry.exeFile;
        }
    } while (snapshot->Next(entry) && ++entries < 100000);
    EXPECT_TRUE(own);
    // The walk ends, and past its end there is nothing more.
    EXPECT_FALSE(snapshot->Next(entry));
}

TEST(Win32System, ErrorTextsComeFromTheSystemTableWithoutTheirLineBreak) {
    auto system = NewWin32System();
    for (int code : {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_SHARING_VIOLATION}) {
        const std::string text = system->ErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        // Above 32 rules out a trailing space, "\r" or "\n". The cast matters where char is
        // signed: a byte from 0x80 up would be negative.
        EXPECT_GT(static_cast<unsigned char>(text.back()), 32) << code;
        EXPECT_EQ(text.find('\n'), std::string::npos) << code;
    }
    // A code for which there is no message gives an empty text.
    EXPECT_EQ(system->ErrorText(0x7FFFFF01), "");
}

}  // namespace
