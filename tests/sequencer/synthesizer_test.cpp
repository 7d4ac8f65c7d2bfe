// What the synthesizer costs beyond the sound it makes: the threads of the
// library, and the work it does while nothing sounds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
