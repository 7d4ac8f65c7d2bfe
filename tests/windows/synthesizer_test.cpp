// The synthesizer as the Windows build makes it, on the FluidSynth built for
// it (2.6): the samples load on demand and the song's presets are pinned
// before it plays, so that its first note sounds in its first block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sequencer/engine.h"
#include "platform/sequencer/midi_file.h"
#include "platform/sequencer/synthesizer.h"

namespace {

using namespace platform::sequencer;

// The test SoundFont of the Linux system beneath Wine, through its drive Z:.
std::string TestSoundFont() {
    const char* set = std::getenv("KELVORIX_TEST_SOUNDFONT");
    std::string path = set != nullptr && *set != '\0' ? set : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!path.empty() && path.front() == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    return path;
}

// One track: a program change to `program` and a note at once, held for a second.
std::vector<std::uint8_t> OneNote(std::uint8_t program, std::uint8_t channel) {
    const std::vector<std::uint8_t> body = {0x00,
                                            static_cast<std::uint8_t>(0xC0 | channel),
                                            program,
                                            0x00,
                                            static_cast<std::uint8_t>(0x90 | channel),
                                            64,
                                            110,
                                            0x87,
                                            0x68,
                                            static_cast<std::uint8_t>(0x80 | channel),
                                            64,
                                            0,
                                            0x00,
                                            0xFF,
                                            0x2F,
                                            0x00};
    std::vector<std::uint8_t> file = {
        'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
        1,   0x03, 0xE8, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(body.size())};
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(WindowsSynthesizerTest, SamplesLoadOnDemandAndTheSongsFirstNoteSoundsInItsFirstBlock) {
    if (!std::ifstream(TestSoundFont())) GTEST_SKIP() << "no SoundFont at " << TestSoundFont();
    int major = 0, minor = 0, micro = 0;
    fluid_version(&major, &minor, &micro);
    EXPECT_TRUE(LoadSamplesOnDemand()) << major << "." << minor << "." << micro;
    // A piano, a drum and an instrument far from both in the font.
    for (const auto& [program, channel] : std::vector<std::pair<int, int>>{{0, 0}, {0, 9}, {73, 3}}) {
        SCOPED_TRACE("program " + std::to_string(program) + " on channel " + std::to_string(channel + 1));
        Timeline song;
        const auto bytes = OneNote(static_cast<std::uint8_t>(program), static_cast<std::uint8_t>(channel));
        ASSERT_EQ(ParseMidi(bytes, song), ReadError::None);
        std::string error;
        auto synth = FluidSynth::Create(TestSoundFont(), error, &song);
        ASSERT_TRUE(synth) << error;
        int onDemand = 0;
        ASSERT_EQ(fluid_settings_getint(synth->settings(), "synth.dynamic-sample-loading", &onDemand), FLUID_OK);
        EXPECT_EQ(onDemand, 1);
        Engine engine(std::move(song), *synth);
        engine.Play();
        std::vector<std::int16_t> block(2 * 1024);
        engine.RenderS16(block.data(), 1024);
        int loudest = 0;
        for (const std::int16_t sample : block) loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
        EXPECT_GT(loudest, 50);  // a flute rises slowly; silence is 0
    }
}

}  // namespace
