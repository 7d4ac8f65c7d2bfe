// Whole songs rendered through the synthesizer as the device plays them,
// against FluidSynth's own player (`fluidsynth -ni -F`) with the same
// SoundFont: window by window, the loudness must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures/midi_builder.h"
#include "fixtures/named_fixtures.h"
#include "platform/sequencer/engine.h"
#include "platform/sequencer/synthesizer.h"
#include "platform/sequencer/midi_file.h"
#include "sequencer/file_checks.h"
#include "support/test_support.h"

namespace {

using namespace platform::sequencer;
using seq_test::Wav;
using test_support::TempFolder;

// Renders the same MIDI file twice, once through Engine and FluidSynth::Create and once with the
// fluidsynth command, and compares the loudness of the two in windows of 20 ms. The songs are
// named fixtures plus two made here that step through the drum keys and the programs. Both
// renderings must use the same SoundFont and sample rate, or the windows would not line up. A
// separate test checks from which FluidSynth release on samples are loaded on demand, and that the
// synthesizer's setting follows that choice.
constexpr double kWindowMs = 20;
// 6 dB is about a factor of two in amplitude.
constexpr double kLimitDb = 6;
constexpr double kFloorDb = -60;  // quieter than this in both is silence

// The song as the device renders it, offline, with `tailMs` after its end.
Wav RenderThroughTheEngine(const std::string& midi, int tailMs) {
    Wav wav;
    Timeline timeline;
    EXPECT_EQ(ReadMidiFile(midi, timeline), ReadError::None);
    std::string error;
    auto synth = FluidSynth::Create(seq_test::TestSoundFont(), error);
    EXPECT_TRUE(synth) << error;
    // EXPECT does not stop the function, so a failed creation has to leave here before the
    // synthesizer is used.
    if (!synth) return wav;
    wav.rate = kSampleRate;
    wav.channels = 2;
    // The engine works on the synthesizer, so it is declared after it and destroyed before it.
    Engine engine(std::move(timeline), *synth);
    engine.Play();
    constexpr int kBlock = 2048;
    // Two samples a frame, left and right.
    std::vector<std::int16_t> block(2 * kBlock);
    // Widened before the multiplication, so a long tail does not overflow an int. At 44100 frames
    // a second, 1000 ms are 44100 frames.
    long long tailFrames = static_cast<long long>(tailMs) * kSampleRate / 1000;
    while (tailFrames > 0) {
        engine.RenderS16(block.data(), kBlock);
        wav.samples.insert(wav.samples.end(), block.begin(), block.end());
        // The tail shrinks only once the engine has stopped by itself. The block in which the song
        // ends already counts, and the last block is rendered whole: 44100 frames take 22 blocks
        // of 2048.
        if (!engine.Playing()) tailFrames -= kBlock;
    }
    return wav;
}

// The song as FluidSynth's own player renders it to a file.
Wav RenderWithFluidSynth(const std::string& midi, const std::string& wavPath) {
    Wav wav;
    // -F renders to a file without playing, and -ni turns off MIDI input and the command shell, so
    // the program ends with the song.
    auto r = test_support::RunCommand(
        {"fluidsynth", "-ni", "-q", "-r", "44100", "-F", wavPath, seq_test::TestSoundFont(), midi},
        std::chrono::milliseconds(60000));
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.out;
    std::string why;
    EXPECT_TRUE(seq_test::ReadWav(wavPath, wav, why)) << why;
    return wav;
}

// Every drum of the General MIDI kit, one after the other.
midi_fixtures::MidiFile DrumKitFile() {
    midi_fixtures::MidiFile f(0, midi_fixtures::kMillisecondDivision);
    auto& t = f.AddTrack().Tempo(0, 500000);
    std::uint32_t at = 100;
    // Channel 9, counted from 0, is the percussion channel. The 47 keys start 400 ms apart, and
    // the loop leaves the position at 18900, one step after the last.
    for (int key = 35; key <= 81; ++key, at += 400) t.Note(at, 100, 9, key, 110);
    t.EndAt(at + 500);
    return f;
}

// One note of every melodic program in turn.
midi_fixtures::MidiFile ProgramsFile() {
    midi_fixtures::MidiFile f(0, midi_fixtures::kMillisecondDivision);
    auto& t = f.AddTrack().Tempo(0, 500000);
    std::uint32_t at = 100;
    for (int program = 0; program < 128; ++program, at += 500)
        t.Program(at - 50, 0, program).Note(at, 250, 0, program % 2 ? 60 : 72, 100);
    t.EndAt(at + 500);
    return f;
}

class RenderingTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so a machine without the SoundFont or the
    // command reports a skip and not a failure.
    void SetUp() override {
        if (!seq_test::HaveTestSoundFont()) GTEST_SKIP() << "no SoundFont at " << seq_test::TestSoundFont();
        if (!test_support::RunCommand({"fluidsynth", "--version"}).finished) GTEST_SKIP() << "no fluidsynth";
    }
    TempFolder dir_;
};

TEST_F(RenderingTest, SongsSoundAsFluidSynthsOwnPlayerRendersThem) {
    const std::vector<std::pair<const char*, midi_fixtures::MidiFile>> songs = {
        {"demo", midi_fixtures::DemoFile()},
        {"drums", DrumKitFile()},
        {"programs", ProgramsFile()},
        {"beeps", midi_fixtures::BeepsFile(3000, 300)},
    };
    for (const auto& [name, file] : songs) {
        SCOPED_TRACE(name);
        const std::string midi = dir_.path() + "/" + name + ".mid";
        ASSERT_TRUE(midi_fixtures::WriteFile(midi, file.Build()));
        const Wav ours = RenderThroughTheEngine(midi, 1000);
        const Wav theirs = RenderWithFluidSynth(midi, dir_.path() + "/" + name + ".wav");
        // An empty rendering would leave nothing to compare.
        ASSERT_GT(theirs.frames(), 0u);
        const auto c = seq_test::CompareLoudness(ours, theirs, kWindowMs, kLimitDb, kFloorDb);
        // Guards the next check, which would also pass with no windows at all.
        EXPECT_GT(c.windows, 0u);
        EXPECT_EQ(c.differing, 0u) << c.differing << " of " << c.windows << " windows differ by more than " << kLimitDb
                                   << " dB, the first at " << c.firstDifferingMs << " ms; worst " << c.worstDb << " dB";
        // Printed on success too, to show how close the worst window comes to the limit.
        std::printf("%s: %zu of %zu windows differ, worst %.1f dB\n", name, c.differing, c.windows, c.worstDb);
    }
}

TEST(SampleLoadingTest, OnDemandOnlyWithReleasesThatReadSamplesRight) {
    // The arguments compare as major, minor and micro, in that order: 2.4.4 is the first of these
    // to pass, 3.0.0 passes in spite of its zeros, and 1.9.9 fails in spite of its nines. These
    // checks need no SoundFont, so they come before the skip.
    EXPECT_FALSE(SoundsTheSameWithSamplesOnDemand(2, 3, 1));
    EXPECT_FALSE(SoundsTheSameWithSamplesOnDemand(2, 4, 3));
    EXPECT_TRUE(SoundsTheSameWithSamplesOnDemand(2, 4, 4));
    EXPECT_TRUE(SoundsTheSameWithSamplesOnDemand(2, 5, 0));
    EXPECT_TRUE(SoundsTheSameWithSamplesOnDemand(3, 0, 0));
    EXPECT_FALSE(SoundsTheSameWithSamplesOnDemand(1, 9, 9));
    // The synthesizer is made accordingly.
    if (!seq_test::HaveTestSoundFont()) GTEST_SKIP() << "no SoundFont at " << seq_test::TestSoundFont();
    std::string error;
    auto synth = FluidSynth::Create(seq_test::TestSoundFont(), error);
    ASSERT_TRUE(synth) << error;
    // Neither 0 nor 1, so a value that was never filled in cannot pass for a real setting.
    int onDemand = -1;
    ASSERT_EQ(fluid_settings_getint(synth->settings(), "synth.dynamic-sample-loading", &onDemand), FLUID_OK);
    // Compares both ways: the setting must be on when the choice is on, and off when it is off.
    EXPECT_EQ(onDemand == 1, LoadSamplesOnDemand());
}

}  // namespace
