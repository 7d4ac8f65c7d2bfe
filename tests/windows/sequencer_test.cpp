// The MCI sequencer's answers to files it cannot play, and the paths it
// opens; playing is shown by the end-to-end tests.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/windows/parts.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace {

using platform::windows_backend::NewMciSequencer;
using platform::windows_backend::Wide;

std::string TempFile(const std::string& name, const std::string& bytes) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string path = std::string(temp) + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

TEST(MciSequencer, AFileThatCannotBeOpenedGivesTheDevicesText) {
    const std::string broken = TempFile("kelvorix-broken-" + std::to_string(GetCurrentProcessId()) + ".mid",
                                        "MThd this is no MIDI file");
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
const std::string kTwoSecondTone("MThd\0\0\0\x06\0\0\0\x01\x01\xF4"
                                 "MTrk\0\0\0\x0D"
                                 "\0\x90\x3C\x40" "\x8F\x50\x80\x3C\x40" "\0\xFF\x2F\0",
                                 14 + 8 + 13);

TEST(MciSequencer, AFileInAFolderBeyondTheCodePageOpensAsAnyOther) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string base = std::string(temp) + "kelvorix-mci-" + std::to_string(GetCurrentProcessId());
    // "Příběh": "ř" and "ě" are in no Western code page.
    const std::string folders[] = {base + "-plain", base + "-P\xC5\x99\xC3\xAD" "b\xC4\x9Bh"};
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
