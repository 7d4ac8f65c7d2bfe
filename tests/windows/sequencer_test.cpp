// The MCI sequencer's answers to files it cannot play, and the paths it
// opens; playing is shown by the end-to-end tests.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/windows/parts.h"
#include "platform/windows/sequencer/device_path.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace {

using platform::windows_backend::DevicePath;
using platform::windows_backend::NewMciSequencer;
using platform::windows_backend::Utf8;
using platform::windows_backend::Wide;

std::string TempFile(const std::string& name, const std::string& bytes) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string path = std::string(temp) + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

TEST(MciSequencer, AFileThatCannotBeOpenedGivesTheDevicesText) {
    const std::string broken =
        TempFile("kelvorix-broken-" + std::to_string(GetCurrentProcessId()) + ".mid", "MThd this is no MIDI file");
    const std::string missing = broken + ".missing";
    for (const std::string& file : {broken, missing}) {
        SCOPED_TRACE(file);
        auto device = NewMciSequencer();
        std::string error;
        EXPECT_FALSE(device->Open(file, error));
        EXPECT_FALSE(error.empty());
        // Nothing is open: the queries give nothing and closing is harmless.
        EXPECT_EQ(device->Position(), 0);
        EXPECT_EQ(device->Length(), 0);
        EXPECT_EQ(device->TrackLength(1), 0);
        device->Seek(10);
        device->Play();
        device->Close();
        device->Close();
    }
    DeleteFileA(broken.c_str());
}

// One note of 2000 ms: 500 ticks a quarter at the default 120 beats a minute.
const std::string kTwoSecondTone(
    "MThd\0\0\0\x06\0\0\0\x01\x01\xF4"
    "MTrk\0\0\0\x0D"
    "\0\x90\x3C\x40"
    "\x8F\x50\x80\x3C\x40"
    "\0\xFF\x2F\0",
    14 + 8 + 13);

TEST(MciSequencer, AFileInAFolderBeyondTheCodePageOpensAsAnyOther) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string base = std::string(temp) + "kelvorix-mci-" + std::to_string(GetCurrentProcessId());
    // "Příběh": "ř" and "ě" are in no Western code page.
    const std::string folders[] = {base + "-plain", base +
                                                        "-P\xC5\x99\xC3\xAD"
                                                        "b\xC4\x9Bh"};
    std::int32_t lengths[2] = {};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(folders[i]);
        ASSERT_TRUE(CreateDirectoryW(Wide(folders[i]).c_str(), nullptr));
        const std::string file = folders[i] + "\\t\xC4\x9Bma.mid";
        std::ofstream(Wide(file).c_str(), std::ios::binary | std::ios::trunc) << kTwoSecondTone;
        {
            auto device = NewMciSequencer();
            std::string error;
            EXPECT_TRUE(device->Open(file, error)) << error;
            lengths[i] = device->Length();
            device->Close();
        }
        DeleteFileW(Wide(file).c_str());
        RemoveDirectoryW(Wide(folders[i]).c_str());
    }
    EXPECT_GT(lengths[0], 0);
    EXPECT_EQ(lengths[1], lengths[0]);
}

std::wstring WideTempFolder() {
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp, length);
}

std::wstring Extended(const std::wstring& path) { return L"\\\\?\\" + path; }

// A file 260 characters deep or more, through folders of plain names: the
// sequencer gets its short form.
TEST(MciSequencer, AFileOfALongPathOpensAsAnyOther) {
    const std::wstring base = WideTempFolder() + L"kelvorix-long-" + std::to_wstring(GetCurrentProcessId());
    std::vector<std::wstring> folders{base};
    while (folders.back().size() < 300) folders.push_back(folders.back() + L"\\a-folder-with-a-long-name");
    for (const std::wstring& folder : folders) ASSERT_TRUE(CreateDirectoryW(Extended(folder).c_str(), nullptr));
    const std::wstring file = folders.back() + L"\\theme.mid";
    ASSERT_GE(file.size(), 260u);
    const HANDLE handle = CreateFileW(Extended(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(handle, kTwoSecondTone.data(), static_cast<DWORD>(kTwoSecondTone.size()), &written, nullptr);
    CloseHandle(handle);
    {
        auto device = NewMciSequencer();
        std::string error;
        EXPECT_TRUE(device->Open(Utf8(file), error)) << error;
        EXPECT_GT(device->Length(), 0);
    }
    DeleteFileW(Extended(file).c_str());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        RemoveDirectoryW(Extended(*folder).c_str());
}

// Where the volume keeps no short names, a path beyond the code page goes to
// the sequencer as a copy in the temporary folder, removed at release; where
// the temporary folder cannot hold one either, the error says why.
TEST(DevicePath, WithoutShortNamesAPathBeyondTheCodePageBecomesATemporaryCopy) {
    const auto noShortNames = [](const std::wstring&) { return std::wstring(); };
    const std::wstring temp = WideTempFolder();
    const std::wstring folder =
        temp + L"kelvorix-copy-" + std::to_wstring(GetCurrentProcessId()) + L"-P\u0159\u00edb\u011bh";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring file = folder + L"\\t\u011bma.mid";
    std::ofstream(file.c_str(), std::ios::binary | std::ios::trunc) << kTwoSecondTone;

    std::wstring copy;
    {
        DevicePath path;
        std::string error;
        ASSERT_TRUE(path.Choose(file, error, noShortNames)) << error;
        copy = path.Copy();
        EXPECT_EQ(path.Path(), copy);
        EXPECT_TRUE(DevicePath::Usable(copy));
        EXPECT_EQ(copy.rfind(temp, 0), 0u) << Utf8(copy);
        std::ifstream in(copy.c_str(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kTwoSecondTone);
        in.close();
        auto device = NewMciSequencer();
        EXPECT_TRUE(device->Open(Utf8(copy), error)) << error;
        EXPECT_GT(device->Length(), 0);
        device->Close();
        path.Release();
        EXPECT_EQ(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES) << "the copy is removed";
    }

    // A plain path stays as it is, whatever the short forms.
    {
        DevicePath path;
        std::string error;
        ASSERT_TRUE(path.Choose(temp + L"plain.mid", error, noShortNames));
        EXPECT_EQ(path.Path(), temp + L"plain.mid");
        EXPECT_TRUE(path.Copy().empty());
    }

    // The temporary folder itself beyond the code page, without a short form.
    wchar_t saved[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    {
        DevicePath path;
        std::string error;
        EXPECT_FALSE(path.Choose(file, error, noShortNames));
        EXPECT_NE(error.find("temporary folder"), std::string::npos) << error;
        EXPECT_TRUE(path.Copy().empty());
    }
    SetEnvironmentVariableW(L"TMP", saved[0] != L'\0' ? saved : nullptr);

    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The 8-bit form of a path counts in bytes: in a code page of two bytes to a
// letter (932), a path of fewer than MAX_PATH letters can be too long.
TEST(DevicePath, APathIsUsableWhenItsCodePageBytesAreFewerThanMaxPath) {
    const auto path = [](std::size_t letters, wchar_t letter) { return L"C:\\" + std::wstring(letters, letter); };
    struct Case {
        std::wstring path;
        unsigned codePage;
        bool usable;
    };
    const Case cases[] = {
        {path(200, L'a'), 932, true},
        {path(256, L'a'), 932, true},
        {path(257, L'a'), 932, false},
        {path(100, L'\u65e5'), 932, true},   // 203 bytes
        {path(128, L'\u65e5'), 932, true},   // 259 bytes
        {path(129, L'\u65e5'), 932, false},  // 261 bytes in 132 letters
        {path(160, L'\u65e5'), 932, false},  // 323 bytes in 163 letters
        {path(10, L'\u65e5'), 1252, false},  // no form in the Western code page
        {path(80, L'\u00e9'), 1252, true},
        {path(80, L'\u00e9'), CP_UTF8, true},    // 163 bytes
        {path(150, L'\u00e9'), CP_UTF8, false},  // 303 bytes in 153 letters
        {L"", 1252, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.path) + " in code page " + std::to_string(c.codePage));
        EXPECT_EQ(DevicePath::UsableIn(c.path, c.codePage), c.usable);
    }
}

// The temporary folder of this test alone, set as TMP while it lives.
class PrivateTempFolder {
public:
    PrivateTempFolder() {
        wchar_t saved[MAX_PATH] = {};
        const DWORD length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
        saved_ = length > 0 && length < MAX_PATH ? std::wstring(saved, length) : L"";
        folder_ = WideTempFolder() + L"kelvorix-temp-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(folder_.c_str(), nullptr);
        SetEnvironmentVariableW(L"TMP", folder_.c_str());
    }
    ~PrivateTempFolder() {
        SetEnvironmentVariableW(L"TMP", saved_.empty() ? nullptr : saved_.c_str());
        for (const std::wstring& name : Names()) {
            SetFileAttributesW((folder_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((folder_ + name).c_str());
        }
        RemoveDirectoryW(folder_.c_str());
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::wstring& Folder() const { return folder_; }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((folder_ + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }
    bool Has(const std::wstring& name) const {
        return GetFileAttributesW((folder_ + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    std::wstring saved_;
    std::wstring folder_;
};

// A MIDI file beyond the code page in a folder of its own, for a copy.
class FileToCopy {
public:
    explicit FileToCopy(DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
        folder_ = WideTempFolder() + L"kelvorix-source-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        path_ = folder_ + L"\\t\u011bma.mid";
        std::ofstream(path_.c_str(), std::ios::binary | std::ios::trunc) << kTwoSecondTone;
        SetFileAttributesW(path_.c_str(), attributes);
    }
    ~FileToCopy() {
        SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    FileToCopy(const FileToCopy&) = delete;
    FileToCopy& operator=(const FileToCopy&) = delete;
    const std::wstring& Path() const { return path_; }

private:
    std::wstring folder_;
    std::wstring path_;
};

const auto kNoShortNames = [](const std::wstring&) { return std::wstring(); };

// Games copied from a CD keep read-only files: the copy of one is removed too.
TEST(DevicePath, TheCopyOfAReadOnlyFileIsRemovedAtRelease) {
    PrivateTempFolder temp;
    FileToCopy file(FILE_ATTRIBUTE_READONLY);
    DevicePath path;
    std::string error;
    ASSERT_TRUE(path.Choose(file.Path(), error, kNoShortNames)) << error;
    const std::wstring copy = path.Copy();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(GetFileAttributesW(copy.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    path.Release();
    EXPECT_EQ(temp.Names(), std::vector<std::wstring>{}) << "the copy is removed";

    // A copy that is read-only all the same (the system's copy call keeps the
    // attribute of its source) is removed too.
    ASSERT_TRUE(path.Choose(file.Path(), error, kNoShortNames)) << error;
    ASSERT_TRUE(SetFileAttributesW(path.Copy().c_str(), FILE_ATTRIBUTE_READONLY));
    path.Release();
    EXPECT_EQ(temp.Names(), std::vector<std::wstring>{}) << "the read-only copy is removed";
}

// What copies that have ended left (a crash, or a copy that could not be
// removed) goes at the next copy; the copy of a running one stays, and so
// does every file of other names.
TEST(DevicePath, ACopyRemovesTheCopiesOfEndedOnesAndKeepsThoseOfRunningOnes) {
    PrivateTempFolder temp;
    FileToCopy file;
    const std::wstring left[] = {L"kvx1A2B.tmp", L"kvxF.tmp"};
    const std::wstring others[] = {L"kvx-notes.tmp", L"kvx12345.tmp", L"kvx1A2B.mid", L"other.tmp"};
    for (const std::wstring& name : left) {
        std::ofstream((temp.Folder() + name).c_str(), std::ios::binary) << kTwoSecondTone;
        SetFileAttributesW((temp.Folder() + name).c_str(), FILE_ATTRIBUTE_READONLY);
    }
    for (const std::wstring& name : others) std::ofstream((temp.Folder() + name).c_str()) << "x";

    DevicePath running;
    std::string error;
    ASSERT_TRUE(running.Choose(file.Path(), error, kNoShortNames)) << error;
    const std::wstring runningCopy = running.Copy();
    for (const std::wstring& name : left) EXPECT_FALSE(temp.Has(name)) << Utf8(name);
    for (const std::wstring& name : others) EXPECT_TRUE(temp.Has(name)) << Utf8(name);

    {
        DevicePath next;
        ASSERT_TRUE(next.Choose(file.Path(), error, kNoShortNames)) << error;
        EXPECT_NE(next.Copy(), runningCopy);
        EXPECT_NE(GetFileAttributesW(runningCopy.c_str()), INVALID_FILE_ATTRIBUTES) << "the running one's copy stays";
        // The sequencer opens a copy while its path keeps it.
        auto device = NewMciSequencer();
        EXPECT_TRUE(device->Open(Utf8(next.Copy()), error)) << error;
        EXPECT_GT(device->Length(), 0);
        device->Close();
    }
    running.Release();
    for (const std::wstring& name : others) EXPECT_TRUE(temp.Has(name)) << Utf8(name);
    EXPECT_EQ(temp.Names().size(), std::size(others));
}

TEST(MciSequencer, LoopsAtTheSampleAskedForAreAnsweredWithANotice) {
    std::vector<std::string> notices;
    auto device = NewMciSequencer([&](const std::string& line) { notices.push_back(line); });
    for (const char* mode : {"", "tick", "exact"}) {
        SCOPED_TRACE(mode);
        _putenv_s("KELVORIX_LOOP", mode);
        notices.clear();
        device->SetLoop(0, 500, false);
        if (std::string(mode) == "exact") {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find("KELVORIX_LOOP=exact"), std::string::npos);
            EXPECT_NE(notices[0].find("timer"), std::string::npos);
        } else {
            EXPECT_TRUE(notices.empty());
        }
    }
    _putenv_s("KELVORIX_LOOP", "");
}

}  // namespace
