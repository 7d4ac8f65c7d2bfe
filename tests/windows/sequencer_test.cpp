// The MCI sequencer's answers to files it cannot play; playing a real MIDI
// file is shown by the end-to-end tests.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/windows/parts.h"
#include "platform/windows/win32.h"

namespace {

using platform::windows_backend::NewMciSequencer;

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

}  // namespace
