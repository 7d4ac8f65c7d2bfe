// The transport on a recording synthesizer: events at their frames, the end
// of the song, seeks, and positions.
#include "platform/linux/sequencer/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures/midi_builder.h"
#include "platform/linux/sequencer/fluid_synth.h"
#include "sequencer/file_checks.h"
#include "sequencer/recording_synth.h"
#include "sequencer/song.h"

namespace {

using namespace platform::linux_backend::sequencer;
using midi_fixtures::MidiFile;
using midi_fixtures::Track;
using seq_test::RecordingSynth;

using seq_test::Song;  // one tick is one millisecond

std::vector<std::int16_t> Buffer(int frames) { return std::vector<std::int16_t>(static_cast<std::size_t>(frames) * 2); }

void RenderBlocks(Engine& e, int blocks, int frames) {
    auto buf = Buffer(frames);
    for (int i = 0; i < blocks; ++i) e.RenderS16(buf.data(), frames);
}

// The frame at which a message was sent, or -1.
long long FrameOf(const RecordingSynth& s, const std::string& text, int nth = 0) {
    for (const auto& entry : s.log)
        if (entry.text == text && nth-- == 0) return entry.frame;
    return -1;
}

TEST(EngineTest, FrameConversions) {
    EXPECT_EQ(UsToFrame(0), 0);
    EXPECT_EQ(UsToFrame(1000), 45);        // 44.1 frames, rounded up
    EXPECT_EQ(UsToFrame(1'000'000), 44100);
    EXPECT_EQ(FrameToMs(44100), 1000);
    for (std::int32_t ms : {0, 1, 7, 999, 12345, 2'000'000'000})
        EXPECT_EQ(FrameToMs(UsToFrame(std::int64_t{ms} * 1000)), ms) << ms;
}

TEST(EngineTest, EventsAreSentAtTheirFrame) {
    Timeline t = Song([](Track& tr) { tr.Note(10, 500, 0, 60).Control(1000, 0, 7, 1).EndAt(3000); });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.Play();
    RenderBlocks(engine, 40, 2048);
    EXPECT_EQ(FrameOf(synth, "reset"), 0);
    EXPECT_EQ(FrameOf(synth, "90 3C 64"), 441);
    EXPECT_EQ(FrameOf(synth, "80 3C 40"), 22491);
    EXPECT_EQ(FrameOf(synth, "B0 07 01"), 44100);
    // The block was split at those frames, not rounded to block edges.
    EXPECT_EQ(synth.renderCalls[0], 441);
}

TEST(EngineTest, PlayingStopsAtTheEndWithNoNoteLeft) {
    Timeline t = Song([](Track& tr) { tr.NoteOn(0, 0, 60, 100).NoteOn(100, 1, 62, 100).EndAt(250); });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    EXPECT_EQ(engine.LengthMs(), 250);
    engine.Play();
    RenderBlocks(engine, 2, 4410);  // 100 ms each
    EXPECT_TRUE(engine.Playing());
    EXPECT_EQ(engine.PositionMs(), 200);
    RenderBlocks(engine, 1, 4410);
    EXPECT_FALSE(engine.Playing());
    EXPECT_EQ(engine.PositionMs(), 250);
    EXPECT_EQ(FrameOf(synth, "all notes off"), UsToFrame(250000));
    // Stopped at the end it stays there; the synthesizer still renders (tails die away).
    const long long frames = synth.frames;
    RenderBlocks(engine, 3, 4410);
    EXPECT_EQ(engine.PositionMs(), 250);
    EXPECT_EQ(synth.frames, frames + 3 * 4410);
    // Playing at the end ends at once.
    engine.Play();
    RenderBlocks(engine, 1, 4410);
    EXPECT_FALSE(engine.Playing());
    EXPECT_EQ(engine.PositionMs(), 250);
}

TEST(EngineTest, EventsAtTheVeryEndAreSentBeforeAllNotesOff) {
    Timeline t = Song([](Track& tr) { tr.Note(0, 300, 0, 60); });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.Play();
    RenderBlocks(engine, 1, 44100);
    auto texts = synth.Texts();
    auto off = std::find(texts.begin(), texts.end(), "80 3C 40");
    ASSERT_NE(off, texts.end());
    EXPECT_EQ(*(off + 1), "all notes off");
}

TEST(EngineTest, SeekStopsStandsAndChasesOnTheNextBlock) {
    Timeline t = Song([](Track& tr) {
        tr.Program(0, 0, 5).Note(0, 2000, 0, 60).Control(500, 0, 7, 40).Note(1000, 100, 0, 64).EndAt(3000);
    });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.Play();
    RenderBlocks(engine, 5, 4410);
    ASSERT_EQ(engine.PositionMs(), 500);

    engine.Seek(900);
    EXPECT_FALSE(engine.Playing());
    EXPECT_EQ(engine.PositionMs(), 900);
    synth.log.clear();
    RenderBlocks(engine, 2, 4410);  // stopped: no event, no movement
    EXPECT_EQ(synth.Texts(), (std::vector<std::string>{"reset", "C0 05", "B0 07 28"}));
    EXPECT_EQ(engine.PositionMs(), 900);

    synth.log.clear();
    engine.Play();
    const long long start = synth.frames;
    RenderBlocks(engine, 2, 4410);
    EXPECT_EQ(FrameOf(synth, "90 40 64") - start, 4410);  // the note at 1000 ms, 100 ms on
    EXPECT_EQ(FrameOf(synth, "90 3C 64"), -1);            // a note begun before is not chased
    EXPECT_EQ(engine.PositionMs(), 1100);
}

TEST(EngineTest, SeekClampsToTheSong) {
    Timeline t = Song([](Track& tr) { tr.Note(0, 10, 0, 60).EndAt(1500); });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    for (auto [to, at] : {std::pair{-5, 0}, {0, 0}, {1499, 1499}, {1500, 1500}, {1501, 1500}, {2147483647, 1500}}) {
        engine.Seek(to);
        EXPECT_EQ(engine.PositionMs(), at) << to;
    }
}

TEST(EngineTest, ABlockBegunBeforeASeekDoesNotMoveThePosition) {
    Timeline t = Song([](Track& tr) { tr.Note(0, 10, 0, 60).EndAt(5000); });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.Play();
    RenderBlocks(engine, 1, 4410);
    // The caller seeks while the audio thread is inside a block.
    synth.whileRendering = [&] { engine.Seek(3000); };
    RenderBlocks(engine, 1, 4410);
    EXPECT_EQ(engine.PositionMs(), 3000);
    EXPECT_FALSE(engine.Playing());
    engine.Play();
    RenderBlocks(engine, 1, 4410);
    EXPECT_EQ(engine.PositionMs(), 3100);
}

TEST(EngineTest, EmptySongPlaysToItsEndAtOnce) {
    Timeline t = Song([](Track&) {});
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    EXPECT_EQ(engine.LengthMs(), 0);
    engine.Play();
    RenderBlocks(engine, 1, 512);
    EXPECT_FALSE(engine.Playing());
    EXPECT_EQ(engine.PositionMs(), 0);
}

TEST(EngineTest, FloatRenderingFollowsTheSameTimeline) {
    Timeline t = Song([](Track& tr) { tr.Note(20, 10, 0, 60).EndAt(100); });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.Play();
    std::vector<float> left(1024), right(1024);
    engine.RenderFloat(left.data(), right.data(), 1024);
    EXPECT_EQ(FrameOf(synth, "90 3C 64"), 882);
    EXPECT_EQ(engine.PositionMs(), FrameToMs(1024));
}

// ---------------------------------------------------------------- through FluidSynth

// Renders `ms` milliseconds and gives their loudness in dB against full scale.
double RenderLoudnessDb(Engine& engine, int ms) {
    const int frames = ms * kSampleRate / 1000;
    auto buf = Buffer(frames);
    engine.RenderS16(buf.data(), frames);
    double sum = 0;
    for (std::int16_t s : buf) sum += (s / 32768.0) * (s / 32768.0);
    const double rms = std::sqrt(sum / static_cast<double>(buf.size()));
    return rms > 1e-6 ? 20 * std::log10(rms) : -120;
}

// A held organ note whose note off comes under a pedal that the song never
// lifts: at the song's end, and at a seek, the note ends all the same.
TEST(EngineWithFluidSynthTest, NotesUnderAHeldPedalEndWithTheSongAndAtASeek) {
    if (!seq_test::HaveTestSoundFont()) GTEST_SKIP() << "no SoundFont at " << seq_test::TestSoundFont();
    for (int pedal : {64, 66}) {
        SCOPED_TRACE(pedal);
        std::string error;
        auto synth = FluidSynth::Create(seq_test::TestSoundFont(), error);
        ASSERT_TRUE(synth) << error;
        Timeline t = Song([&](Track& tr) {
            tr.Program(0, 0, 19).Control(0, 0, 7, 127).NoteOn(0, 0, 69, 120).Control(10, 0, pedal, 127);
            tr.NoteOff(500, 0, 69).EndAt(1000);
        });
        Engine engine(std::move(t), *synth);
        engine.Play();
        const double held = RenderLoudnessDb(engine, 900);
        EXPECT_GT(held, -40) << "the note does not sound";
        RenderLoudnessDb(engine, 100);
        ASSERT_FALSE(engine.Playing());
        RenderLoudnessDb(engine, 1000);  // release and reverb die away
        EXPECT_LT(RenderLoudnessDb(engine, 1000), -70) << "the note sounds on after the end";

        engine.Seek(0);
        engine.Play();
        EXPECT_GT(RenderLoudnessDb(engine, 700), -40);  // past the note off, under the pedal
        engine.Seek(200);
        RenderLoudnessDb(engine, 1000);
        EXPECT_LT(RenderLoudnessDb(engine, 1000), -70) << "the note sounds on after a seek";
    }
}

}  // namespace
