// The transport on a recording synthesizer: events at their frames, the end
// of the song, seeks, and positions.
#include "platform/sequencer/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures/midi_builder.h"
#include "platform/sequencer/synthesizer.h"
#include "sequencer/file_checks.h"
#include "sequencer/recording_synth.h"
#include "sequencer/song.h"

namespace {

using namespace platform::sequencer;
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
    EXPECT_EQ(UsToFrame(1000), 45);  // 44.1 frames, rounded up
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

// ---------------------------------------------------------------- ranges that repeat at the sample

// Every frame at which a message was sent.
std::vector<long long> FramesOf(const RecordingSynth& s, const std::string& text) {
    std::vector<long long> frames;
    for (const auto& entry : s.log)
        if (entry.text == text) frames.push_back(entry.frame);
    return frames;
}

// The messages sent at one frame, in order.
std::vector<std::string> TextsAt(const RecordingSynth& s, long long frame) {
    std::vector<std::string> texts;
    for (const auto& entry : s.log)
        if (entry.frame == frame) texts.push_back(entry.text);
    return texts;
}

constexpr long long kPassFrames = 22050;  // 500 ms

// A beep at 0 and a sentinel of another key at 520 ms.
Timeline BeepAndSentinel() {
    return Song([](Track& tr) { tr.Note(0, 100, 0, 84).Note(520, 100, 0, 60).EndAt(1000); });
}

TEST(EngineLoopTest, TheRangeTurnsAtItsEndFrameWithinTheBlock) {
    RecordingSynth synth;
    Engine engine(BeepAndSentinel(), synth);
    engine.SetLoop(0, 500, false);
    engine.Play();
    auto buf = Buffer(2048);
    for (int i = 0; i < 220; ++i) {  // about 10 s: 20 passes
        engine.RenderS16(buf.data(), 2048);
        ASSERT_LT(engine.PositionMs(), 500) << "block " << i;
        ASSERT_TRUE(engine.Playing());
    }
    const auto beeps = FramesOf(synth, "90 54 64");
    ASSERT_GE(beeps.size(), 20u);
    for (std::size_t k = 0; k < beeps.size(); ++k) EXPECT_EQ(beeps[k], static_cast<long long>(k) * kPassFrames) << k;
    EXPECT_TRUE(FramesOf(synth, "90 3C 64").empty()) << "the sentinel after the range's end sounded";
    EXPECT_EQ(FrameOf(synth, "reset"), 0);  // only the first block's set-up; the turns reset nothing
    EXPECT_EQ(FramesOf(synth, "reset").size(), 1u);
    // No render call runs across a turn.
    long long at = 0;
    for (int n : synth.renderCalls) {
        const long long turn = (at / kPassFrames + 1) * kPassFrames;
        EXPECT_LE(at + n, turn) << "a render call from " << at;
        at += n;
    }
}

TEST(EngineLoopTest, TheTurnReleasesTheNotesAndChasesWithoutAReset) {
    Timeline t = Song([](Track& tr) {
        tr.Program(0, 0, 16).Control(0, 0, 10, 30).Note(0, 2000, 0, 69);
        tr.Control(100, 0, 64, 127).PitchBend(200, 0, 9000).Control(300, 0, 7, 40).Program(350, 1, 5);
        tr.EndAt(3000);
    });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.SetLoop(0, 500, false);
    engine.Play();
    RenderBlocks(engine, 12, 2048);
    EXPECT_EQ(TextsAt(synth, kPassFrames),
              (std::vector<std::string>{// the pedal up before the notes off, so that the held note is released
                                        "B0 40 00", "all notes off",
                                        // what the range set back to the defaults
                                        "B0 07 64", "B0 40 00", "E0 00 40", "B1 00 00", "B1 20 00", "C1 00",
                                        // the start's own state, with the events at the start
                                        "C0 10", "B0 0A 1E",
                                        // the note at the start plays again
                                        "90 45 64"}));
    EXPECT_EQ(FramesOf(synth, "reset"), (std::vector<long long>{0}));
}

TEST(EngineLoopTest, ParametersTheRangeChangesGoBackBeforeTheStartsOwn) {
    // Channel 0 sets a bend range of 12 before the range and 7 inside it; channel 1 sets
    // one only inside it; channel 2 sets one only before it.
    Timeline t = Song([](Track& tr) {
        for (int ch : {0, 2}) tr.Control(0, ch, 101, 0).Control(0, ch, 100, 0).Control(0, ch, 6, 12);
        tr.Control(200, 0, 6, 7);
        tr.Control(300, 1, 101, 0).Control(300, 1, 100, 0).Control(300, 1, 6, 5).EndAt(2000);
    });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.SetLoop(100, 600, false);
    engine.Seek(100);
    engine.Play();
    RenderBlocks(engine, 12, 2048);
    const auto turn = TextsAt(synth, UsToFrame(600000) - UsToFrame(100000));
    const auto defaults = [](const std::string& ch) {
        return std::vector<std::string>{
            "B" + ch + " 65 00", "B" + ch + " 64 00", "B" + ch + " 06 02", "B" + ch + " 26 00",
            "B" + ch + " 65 00", "B" + ch + " 64 01", "B" + ch + " 06 40", "B" + ch + " 26 00",
            "B" + ch + " 65 00", "B" + ch + " 64 02", "B" + ch + " 06 40", "B" + ch + " 26 00",
            "B" + ch + " 65 7F", "B" + ch + " 64 7F", "B" + ch + " 63 7F", "B" + ch + " 62 7F"};
    };
    const auto find = [&](const std::vector<std::string>& part) {
        return std::search(turn.begin(), turn.end(), part.begin(), part.end()) != turn.end();
    };
    EXPECT_TRUE(find(defaults("0"))) << ::testing::PrintToString(turn);
    EXPECT_TRUE(find(defaults("1"))) << ::testing::PrintToString(turn);
    EXPECT_FALSE(find(defaults("2"))) << ::testing::PrintToString(turn);
    // The start's own bend range of 12 on channel 0 is entered after the defaults.
    const auto last = [&](const std::string& text) {
        return std::find(turn.rbegin(), turn.rend(), text) - turn.rbegin();
    };
    EXPECT_LT(last("B0 06 0C"), last("B0 06 02"));
}

TEST(EngineLoopTest, AResetMessageAtTheStartDoesNotCutTheTails) {
    Timeline t = Song([](Track& tr) {
        tr.Sysex(0, {0x7E, 0x7F, 0x09, 0x01}).Program(0, 0, 16).Note(0, 400, 0, 69).EndAt(1000);
    });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.SetLoop(0, 500, false);
    engine.Play();
    RenderBlocks(engine, 24, 2048);
    EXPECT_EQ(FramesOf(synth, "sysex 7E 7F 09 01"), (std::vector<long long>{0}));
    EXPECT_EQ(TextsAt(synth, kPassFrames), (std::vector<std::string>{"all notes off", "C0 10", "90 45 64"}));
    EXPECT_EQ(TextsAt(synth, 2 * kPassFrames), TextsAt(synth, kPassFrames));
}

TEST(EngineLoopTest, PlayOnceStopsAtTheRangeEndStandingThere) {
    RecordingSynth synth;
    Engine engine(BeepAndSentinel(), synth);
    engine.SetLoop(0, 500, true);
    engine.Play();
    RenderBlocks(engine, 11, 2048);  // 22528 frames: past the end
    EXPECT_FALSE(engine.Playing());
    EXPECT_EQ(engine.PositionMs(), 500);
    EXPECT_EQ(FramesOf(synth, "all notes off"), (std::vector<long long>{kPassFrames}));
    EXPECT_EQ(FramesOf(synth, "90 54 64"), (std::vector<long long>{0}));
    // What still sounds fades out, and the voices stop with the fade.
    const auto resets = FramesOf(synth, "reset");
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_GT(resets[1], kPassFrames);
    RenderBlocks(engine, 20, 2048);
    EXPECT_TRUE(FramesOf(synth, "90 3C 64").empty());
    EXPECT_EQ(engine.PositionMs(), 500);
}

// Renders every sample as 1000 (0.5 in floats) until a reset after the first.
class SteadySynth : public RecordingSynth {
public:
    void Reset() override {
        RecordingSynth::Reset();
        silent_ = frames > 0;
    }
    void RenderS16(std::int16_t* out, int count) override {
        std::fill(out, out + 2 * count, static_cast<std::int16_t>(silent_ ? 0 : 1000));
        RecordingSynth::RenderS16(out, count);
    }
    void RenderFloat(float* left, float* right, int count) override {
        std::fill(left, left + count, silent_ ? 0.0f : 0.5f);
        std::fill(right, right + count, silent_ ? 0.0f : 0.5f);
        RecordingSynth::RenderFloat(left, right, count);
    }

private:
    bool silent_ = false;
};

TEST(EngineLoopTest, PlayOnceFadesTheSoundOutRightAfterTheRangeEnd) {
    SteadySynth synth;
    Engine engine(Song([](Track& tr) { tr.Note(0, 2000, 0, 69).EndAt(3000); }), synth);
    engine.SetLoop(0, 500, true);
    engine.Play();
    std::vector<std::int16_t> out;
    auto buf = Buffer(1000);
    for (int i = 0; i < 24; ++i) {
        engine.RenderS16(buf.data(), 1000);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    const auto end = static_cast<std::size_t>(kPassFrames);
    EXPECT_EQ(out[2 * (end - 1)], 1000);
    EXPECT_EQ(out[2 * end], 1000);  // the fade's first frame, at full gain
    for (std::size_t i = 1; i < static_cast<std::size_t>(kEndFadeFrames); ++i) {
        ASSERT_LT(out[2 * (end + i)], out[2 * (end + i - 1)]) << i;
        ASSERT_EQ(out[2 * (end + i)], out[2 * (end + i) + 1]);
    }
    for (std::size_t i = end + static_cast<std::size_t>(kEndFadeFrames); i < out.size() / 2; ++i)
        ASSERT_EQ(out[2 * i], 0) << i;

    // The same through the float output.
    SteadySynth floatSynth;
    Engine floatEngine(Song([](Track& tr) { tr.Note(0, 2000, 0, 69).EndAt(3000); }), floatSynth);
    floatEngine.SetLoop(0, 500, true);
    floatEngine.Play();
    std::vector<float> left(24000), right(24000);
    floatEngine.RenderFloat(left.data(), right.data(), 24000);
    EXPECT_FLOAT_EQ(left[end - 1], 0.5f);
    EXPECT_LT(left[end + 110], 0.3f);
    EXPECT_GT(left[end + 110], 0.2f);
    EXPECT_FLOAT_EQ(right[end + kEndFadeFrames], 0.0f);
    EXPECT_FLOAT_EQ(left[23999], 0.0f);
}

TEST(EngineCloseTest, TheFadeForCloseRampsWhatSoundsToSilenceOver30Ms) {
    // Asked in the middle of a block's worth of playing, from a held note,
    // through both outputs; and asked while nothing plays (the tails of a
    // song that ended fade the same way).
    struct Case {
        const char* name;
        bool playing;
    };
    for (const Case c : {Case{"playing", true}, Case{"stopped", false}}) {
        SCOPED_TRACE(c.name);
        SteadySynth synth;
        Engine engine(Song([](Track& tr) { tr.Note(0, 2000, 0, 69).Note(100, 200, 1, 72).EndAt(3000); }), synth);
        if (c.playing) engine.Play();
        auto buf = Buffer(1000);
        engine.RenderS16(buf.data(), 1000);
        const std::size_t sentBefore = synth.log.size();
        engine.FadeOutForClose();
        EXPECT_FALSE(engine.FadedOut());
        std::vector<std::int16_t> out;
        for (int i = 0; i < 4; ++i) {
            engine.RenderS16(buf.data(), 1000);
            out.insert(out.end(), buf.begin(), buf.end());
        }
        EXPECT_TRUE(engine.FadedOut());
        EXPECT_FALSE(engine.Playing());
        EXPECT_EQ(out[0], 1000);  // the fade's first frame, at full gain
        for (std::size_t i = 1; i < static_cast<std::size_t>(kCloseFadeFrames); ++i) {
            ASSERT_LE(out[2 * i], out[2 * (i - 1)]) << i;
            // linear: the gain left is the share of the fade still to come
            ASSERT_NEAR(out[2 * i], 1000.0 * (kCloseFadeFrames - static_cast<double>(i)) / kCloseFadeFrames, 1.0) << i;
        }
        for (std::size_t i = kCloseFadeFrames; i < out.size() / 2; ++i) ASSERT_EQ(out[2 * i], 0) << i;
        // No event was sent during the fade (the note at 100 ms stays
        // unplayed); the voices stop with it.
        ASSERT_EQ(synth.log.size(), sentBefore + 1);
        EXPECT_EQ(synth.log.back().text, "reset");
        // Seeks and plays after it change nothing.
        engine.Seek(0);
        engine.Play();
        engine.RenderS16(buf.data(), 1000);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::int16_t v) { return v == 0; }));
        EXPECT_FALSE(engine.Playing());
    }

    // The float output fades the same way.
    SteadySynth floatSynth;
    Engine floatEngine(Song([](Track& tr) { tr.Note(0, 2000, 0, 69).EndAt(3000); }), floatSynth);
    floatEngine.Play();
    std::vector<float> left(4000), right(4000);
    floatEngine.RenderFloat(left.data(), right.data(), 500);
    floatEngine.FadeOutForClose();
    floatEngine.RenderFloat(left.data(), right.data(), 4000);
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_NEAR(right[kCloseFadeFrames / 2], 0.25f, 0.01f);
    EXPECT_FLOAT_EQ(left[kCloseFadeFrames], 0.0f);
    EXPECT_TRUE(floatEngine.FadedOut());
}

TEST(EngineCloseTest, AfterTheRangePlayedOnceHasFadedTheCloseIsSilentAtOnce) {
    SteadySynth synth;
    Engine engine(Song([](Track& tr) { tr.Note(0, 2000, 0, 69).EndAt(3000); }), synth);
    engine.SetLoop(0, 500, true);
    engine.Play();
    RenderBlocks(engine, 24, 1000);
    engine.FadeOutForClose();
    auto buf = Buffer(1000);
    engine.RenderS16(buf.data(), 1000);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_TRUE(engine.FadedOut());
}

TEST(EngineLoopTest, ASeekAndPlayWithinTheRangeStillWork) {
    // The player's timer may still seek to the start: that is an ordinary seek.
    RecordingSynth synth;
    Engine engine(BeepAndSentinel(), synth);
    engine.SetLoop(0, 500, false);
    engine.Play();
    RenderBlocks(engine, 15, 2048);
    engine.Seek(0);
    engine.Play();
    synth.log.clear();
    const long long start = synth.frames;
    RenderBlocks(engine, 15, 2048);
    EXPECT_EQ(FrameOf(synth, "reset"), start);
    const auto beeps = FramesOf(synth, "90 54 64");
    ASSERT_EQ(beeps.size(), 2u);
    EXPECT_EQ(beeps[0], start);
    EXPECT_EQ(beeps[1], start + kPassFrames);
}

TEST(EngineLoopTest, ARangeWithATempoChangeInsideTurnsAtItsTime) {
    // 1 ms a tick to tick 250, then 0.5 ms a tick: tick 350 is at 300 ms, tick 790 at 520 ms.
    Timeline t = Song([](Track& tr) {
        tr.Note(0, 50, 0, 84).Tempo(250, 250000).Note(350, 50, 0, 88).Note(790, 50, 0, 60).EndAt(1500);
    });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.SetLoop(0, 500, false);
    engine.Play();
    RenderBlocks(engine, 60, 2048);
    const auto first = FramesOf(synth, "90 54 64");
    const auto second = FramesOf(synth, "90 58 64");
    ASSERT_GE(first.size(), 5u);
    ASSERT_GE(second.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(first[k], static_cast<long long>(k) * kPassFrames);
        EXPECT_EQ(second[k], static_cast<long long>(k) * kPassFrames + UsToFrame(300000));
    }
    EXPECT_TRUE(FramesOf(synth, "90 3C 64").empty());
}

TEST(EngineLoopTest, ARangeInsideTheSongStartsWithTheChaseOfItsStart) {
    Timeline t = Song([](Track& tr) {
        tr.Program(0, 0, 3).Note(0, 100, 0, 60).Control(200, 0, 7, 50).Note(300, 50, 0, 62).Note(900, 50, 0, 64);
        tr.EndAt(2000);
    });
    RecordingSynth synth;
    Engine engine(std::move(t), synth);
    engine.SetLoop(250, 800, false);
    engine.Seek(250);
    engine.Play();
    RenderBlocks(engine, 40, 2048);
    const long long pass = UsToFrame(800000) - UsToFrame(250000);
    const auto notes = FramesOf(synth, "90 3E 64");
    ASSERT_GE(notes.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(notes[k], UsToFrame(50000) + static_cast<long long>(k) * pass);
    EXPECT_EQ(TextsAt(synth, pass), (std::vector<std::string>{"all notes off", "C0 03", "B0 07 32"}));
    EXPECT_TRUE(FramesOf(synth, "90 40 64").empty());
}

TEST(EngineLoopTest, PlayingPastTheRangesEndPlaysOnToTheSongsEnd) {
    RecordingSynth synth;
    Engine engine(BeepAndSentinel(), synth);
    engine.SetLoop(0, 500, false);
    engine.Seek(510);
    engine.Play();
    RenderBlocks(engine, 30, 2048);
    EXPECT_FALSE(engine.Playing());
    EXPECT_EQ(engine.PositionMs(), 1000);
    EXPECT_EQ(FramesOf(synth, "90 3C 64").size(), 1u);
}

TEST(EngineLoopTest, TheWholeSongLoopsWhenTheRangeEndsAtItsEnd) {
    RecordingSynth synth;
    Engine engine(BeepAndSentinel(), synth);
    engine.SetLoop(0, 1000, false);
    engine.Play();
    RenderBlocks(engine, 80, 2048);
    EXPECT_TRUE(engine.Playing());
    EXPECT_EQ(FramesOf(synth, "90 54 64"), (std::vector<long long>{0, 44100, 88200, 132300}));
    EXPECT_EQ(FramesOf(synth, "90 3C 64"),
              (std::vector<long long>{UsToFrame(520000), 44100 + UsToFrame(520000), 88200 + UsToFrame(520000),
                                      132300 + UsToFrame(520000)}));
}

TEST(EngineLoopTest, EmptyOrClearedRangesPlayOnToTheEnd) {
    for (auto [start, end] : {std::pair{500, 500}, {600, 400}, {1200, 1500}}) {
        RecordingSynth synth;
        Engine engine(BeepAndSentinel(), synth);
        engine.SetLoop(start, end, false);
        engine.Play();
        RenderBlocks(engine, 30, 2048);
        EXPECT_FALSE(engine.Playing()) << start << ".." << end;
        EXPECT_EQ(engine.PositionMs(), 1000);
    }
    RecordingSynth synth;
    Engine engine(BeepAndSentinel(), synth);
    engine.SetLoop(0, 500, true);
    engine.ClearLoop();
    engine.Play();
    RenderBlocks(engine, 30, 2048);
    EXPECT_EQ(engine.PositionMs(), 1000);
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
