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
