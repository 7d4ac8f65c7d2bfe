// The ALSA side of the mixer. This machine has no sound card, so the mixer
// used is the one ALSA's pulse plugin offers on its "pulse" device: its
// "Master" control is the private server's default sink, read back with pactl.
#include "platform/linux/mixer/alsa_mixer.h"

#include <gtest/gtest.h>

#include "child_calls.h"
#include "support/private_pulse.h"

namespace mixer_test {
namespace {

using platform::linux_backend::AlsaSetSynthVolume;
using platform::linux_backend::AlsaSetWaveVolume;
using platform::linux_backend::AlsaWaveControl;
using test_support::PrivatePulse;
using Volumes = std::vector<std::uint32_t>;
constexpr const char* kPulseDevice = "pulse";

class AlsaMixer : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pulse.running()); }
    PrivatePulse pulse;
};

TEST_F(AlsaMixer, MasterStandsInForMissingPcmControl) {
    bool volumeControl = false;
    EXPECT_TRUE(AlsaWaveControl(kPulseDevice, volumeControl));
    EXPECT_TRUE(volumeControl);
}

TEST_F(AlsaMixer, WaveVolumeMapsOntoTheControlRange) {
    // The control spans 0 to 65536, the server's own scale.
    struct Case {
        std::uint32_t word;
        Volumes expected;
    };
    const Case cases[] = {
        {0x66666666, {26214, 26214}}, {0x00000000, {0, 0}},         {0xFFFF0000, {0, 65536}},
        {0x80001A1A, {6682, 32769}},  {0xFFFFFFFF, {65536, 65536}},
    };
    for (const Case& c : cases) {
        AlsaSetWaveVolume(kPulseDevice, c.word);
        EXPECT_EQ(pulse.SinkVolume("out"), c.expected) << std::hex << c.word;
    }
}

TEST_F(AlsaMixer, NoSynthControlChangesNothing) {
    const std::uint32_t music = pulse.StartStream("Kelvorix");
    AlsaSetSynthVolume(kPulseDevice, 0x66006600);
    EXPECT_EQ(pulse.Stream(music).volume, (Volumes{65536, 65536}));
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{65536, 65536}));
}

TEST_F(AlsaMixer, MissingDeviceIsQuietAndHasNoControl) {
    const ChildResult r = RunInChild("alsa-missing-device", {}, milliseconds(10000));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.stderrText, "");
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{65536, 65536}));
}

}  // namespace
}  // namespace mixer_test
