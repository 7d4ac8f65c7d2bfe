// What the synthesizer costs beyond the sound it makes: the threads of the
// library, and the work it does while nothing sounds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sequencer/synthesizer.h"
#include "sequencer/file_checks.h"

namespace {

using namespace platform::sequencer;

int ThreadsOfThisProcess() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

class SynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!seq_test::HaveTestSoundFont()) GTEST_SKIP() << "no SoundFont at " << seq_test::TestSoundFont();
    }
};

// Loading a SoundFont leaves no worker threads behind (a build of the
// library with OpenMP would keep one per core, spinning between its tasks).
TEST_F(SynthesizerTest, LoadingASoundFontLeavesNoThreadsBehind) {
    const int before = ThreadsOfThisProcess();
    std::string error;
    auto synth = FluidSynth::Create(seq_test::TestSoundFont(), error);
    ASSERT_TRUE(synth) << error;
    std::vector<std::int16_t> block(2 * 2048);
    synth->Send(0x90, 60, 100);
    synth->RenderS16(block.data(), 2048);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

int Peak(const std::vector<std::int16_t>& samples) {
    int peak = 0;
    for (std::int16_t s : samples) peak = std::max(peak, std::abs(int{s}));
    return peak;
}

// Once no voice sounds and the effects' tails have died below the 16-bit
// floor, silence comes without the synthesizer running (its clock stands),
// and the next note sounds from its block on.
TEST_F(SynthesizerTest, NothingIsSynthesizedWhileNothingSounds) {
    std::string error;
    auto synth = FluidSynth::Create(seq_test::TestSoundFont(), error);
    ASSERT_TRUE(synth) << error;
    constexpr int kBlock = 2048;
    std::vector<std::int16_t> block(2 * kBlock);
    // A note with all the reverb and chorus it can have, then its release.
    synth->Send(0xB0, 91, 127);
    synth->Send(0xB0, 93, 127);
    synth->Send(0x90, 60, 110);
    for (int i = 0; i < 10; ++i) synth->RenderS16(block.data(), kBlock);
    EXPECT_GT(Peak(block), 700);
    synth->Send(0x80, 60, 0);
    // The library's sequencer, driven by the synthesizer's own clock, tells
    // how far the synthesizer has rendered.
    fluid_sequencer_t* clock = new_fluid_sequencer2(0);
    ASSERT_TRUE(clock);
    ASSERT_NE(fluid_sequencer_register_fluidsynth(clock, synth->synth()), FLUID_FAILED);
    const unsigned msAtRelease = fluid_sequencer_get_tick(clock);
    constexpr int kTenSeconds = 10 * kSampleRate / kBlock;
    int lastSounding = -1;
    for (int i = 0; i < kTenSeconds; ++i) {
        synth->RenderS16(block.data(), kBlock);
        if (Peak(block) > 0) lastSounding = i;
    }
    const double rendered = (fluid_sequencer_get_tick(clock) - msAtRelease) / 1000.0;
    delete_fluid_sequencer(clock);
    EXPECT_LT(lastSounding, kTenSeconds / 2) << "the tail still sounds after 5 s";
    EXPECT_LT(rendered, 6.0) << "the synthesizer ran through the silence";
    // A note after the silence: at once, and as loud as the first.
    synth->Send(0x90, 60, 110);
    synth->RenderS16(block.data(), 64);
    block.resize(2 * 64);
    EXPECT_GT(Peak(block), 0);
    block.resize(2 * kBlock);
    for (int i = 0; i < 10; ++i) synth->RenderS16(block.data(), kBlock);
    EXPECT_GT(Peak(block), 700);
}

}  // namespace
