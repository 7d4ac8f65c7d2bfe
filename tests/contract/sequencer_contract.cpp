// What every SequencerDevice keeps with a song of known length: where it
// stands after opening and seeking, that playing follows the clock and stops
// at the end, that a seek stops playing, and that closing twice is harmless.
#include <cstdlib>
#include <string>

#include "contract/contract.h"

namespace contract {

std::string SongBytes() {
    // One note of 2000 ms: 500 ticks a quarter at the default 120 beats a minute.
    return std::string(
        "MThd\0\0\0\x06\0\0\0\x01\x01\xF4"
        "MTrk\0\0\0\x0D"
        "\0\x90\x3C\x40"
        "\x8F\x50\x80\x3C\x40"
        "\0\xFF\x2F\0",
        14 + 8 + 13);
}

namespace {

using platform::SequencerDevice;

class Opened {
public:
    explicit Opened(SequencerSubject& subject) : device(subject.NewDevice()) {
        std::string error;
        opened = device->Open(subject.Song(), error);
        EXPECT_TRUE(opened) << error;
        EXPECT_EQ(error, "");
    }
    ~Opened() { device->Close(); }
    std::unique_ptr<SequencerDevice> device;
    bool opened = false;
};

// Waits, 50 ms at a time and at most `boundMs`, until the device stands at its end.
bool WaitForEnd(SequencerSubject& subject, SequencerDevice& device, int boundMs) {
    for (int waited = 0; waited <= boundMs; waited += 50) {
        if (device.Position() == device.Length()) return true;
        subject.Wait(50);
    }
    return false;
}

TEST_P(SequencerContract, AnOpenedSongStandsAtItsStartWithItsLength) {
    Opened song(subject());
    ASSERT_TRUE(song.opened);
    EXPECT_EQ(song.device->Position(), 0);
    EXPECT_LE(std::abs(song.device->Length() - kSongMs), subject().ToleranceMs());
}

TEST_P(SequencerContract, ASeekStandsStillAtItsPosition) {
    Opened song(subject());
    ASSERT_TRUE(song.opened);
    song.device->Seek(500);
    EXPECT_LE(std::abs(song.device->Position() - 500), subject().ToleranceMs());
    const std::int32_t at = song.device->Position();
    subject().Wait(300);
    EXPECT_EQ(song.device->Position(), at) << "a seek does not start playing";
}

TEST_P(SequencerContract, PlayingFollowsTheClockAndStopsAtTheEnd) {
    Opened song(subject());
    ASSERT_TRUE(song.opened);
    song.device->Seek(0);
    song.device->Play();
    const int waited = subject().Wait(500);
    const std::int32_t played = song.device->Position();
    if (played == 0 && subject().MayHaveNoOutput()) GTEST_SKIP() << "the device has no output to play to here";
    EXPECT_GT(played, 0);
    EXPECT_LE(played, waited + subject().ToleranceMs());

    song.device->Seek(kSongMs - 300);
    song.device->Play();
    ASSERT_TRUE(WaitForEnd(subject(), *song.device, 5000)) << "at " << song.device->Position();
    subject().Wait(300);
    EXPECT_EQ(song.device->Position(), song.device->Length()) << "the end is kept, not left";
}

TEST_P(SequencerContract, ASeekWhilePlayingStopsThere) {
    Opened song(subject());
    ASSERT_TRUE(song.opened);
    song.device->Play();
    subject().Wait(300);
    song.device->Seek(100);
    const std::int32_t at = song.device->Position();
    EXPECT_LE(std::abs(at - 100), subject().ToleranceMs());
    subject().Wait(300);
    EXPECT_EQ(song.device->Position(), at);
}

TEST_P(SequencerContract, ClosingTwiceIsHarmlessAndASecondDeviceOpensTheSongAgain) {
    {
        Opened song(subject());
        ASSERT_TRUE(song.opened);
        song.device->Play();
        song.device->Close();
    }
    Opened again(subject());
    EXPECT_TRUE(again.opened);
    EXPECT_EQ(again.device->Position(), 0);
}

}  // namespace
}  // namespace contract
