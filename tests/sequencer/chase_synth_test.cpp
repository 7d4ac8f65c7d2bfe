// The chase through FluidSynth itself: the synthesizer's channel state after
// a chase to a point must be the state that playing the song up to that
// point leaves.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "fixtures/midi_builder.h"
#include "platform/sequencer/chase.h"
#include "platform/sequencer/synthesizer.h"
#include "sequencer/file_checks.h"
#include "sequencer/song.h"

namespace {

using namespace platform::sequencer;
using midi_fixtures::Track;
using seq_test::Song;  // one tick is one millisecond

// What the synthesizer shows of one channel.
struct ChannelSnapshot {
    std::array<int, 128> controller{};
    int pitchBend = 0, bendRange = 0;
    int soundFont = 0, bank = 0, program = 0;
    std::array<float, GEN_LAST> generator{};

    // Compares every field, the generators as exact floats, so a chase has to bring the
    // synthesizer to the same values and not merely close ones.
    bool operator==(const ChannelSnapshot&) const = default;
};

// Reads the state through FluidSynth's own getters and changes nothing. The generator values are
// the channel's offsets, which NRPN messages set; no sounding note is looked at.
ChannelSnapshot Snapshot(fluid_synth_t* synth, int ch) {
    ChannelSnapshot s;
    for (int n = 0; n < 128; ++n) fluid_synth_get_cc(synth, ch, n, &s.controller[n]);
    fluid_synth_get_pitch_bend(synth, ch, &s.pitchBend);
    fluid_synth_get_pitch_wheel_sens(synth, ch, &s.bendRange);
    fluid_synth_get_program(synth, ch, &s.soundFont, &s.bank, &s.program);
    for (int g = 0; g < GEN_LAST; ++g) s.generator[g] = fluid_synth_get_gen(synth, ch, g);
    return s;
}

// Where two snapshots differ, for the failure message.
std::string Differences(const ChannelSnapshot& played, const ChannelSnapshot& chased) {
    // Each entry gives the played value, a slash, then the chased one: " CC7 90/60" means that
    // playing left 90 where the chase left 60.
    std::ostringstream out;
    for (int n = 0; n < 128; ++n)
        if (played.controller[n] != chased.controller[n])
            out << " CC" << n << " " << played.controller[n] << "/" << chased.controller[n];
    if (played.pitchBend != chased.pitchBend) out << " bend " << played.pitchBend << "/" << chased.pitchBend;
    if (played.bendRange != chased.bendRange) out << " bend range " << played.bendRange << "/" << chased.bendRange;
    if (played.bank != chased.bank || played.program != chased.program)
        out << " program " << played.bank << ":" << played.program << "/" << chased.bank << ":" << chased.program;
    for (int g = 0; g < GEN_LAST; ++g)
        if (played.generator[g] != chased.generator[g])
            out << " generator " << g << " " << played.generator[g] << "/" << chased.generator[g];
    return out.str();
}

// Holds one real synthesizer per test and uses it for both sides of a comparison: first the song
// is played into it, then the chase is applied to it. Without the test SoundFont the tests are
// skipped, not failed.
class ChaseThroughFluidSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!seq_test::HaveTestSoundFont()) GTEST_SKIP() << "no SoundFont at " << seq_test::TestSoundFont();
        std::string error;
        synth_ = FluidSynth::Create(seq_test::TestSoundFont(), error);
        ASSERT_TRUE(synth_) << error;
    }

    // Plays the events before `us` into the synthesizer, and chases to `us`;
    // the channels whose state differs, with how.
    std::string CompareAt(const Timeline& t, std::int64_t us) {
        // The synthesizer still holds the state of the previous comparison, which would otherwise
        // count as played.
        synth_->Reset();
        for (const auto& e : t.events) {
            // Stopping at the first late event relies on the timeline being in time order. An
            // event exactly at `us` is left out, as ChaseTo leaves it out; playing it here would
            // make the two sides differ.
            if (e.us >= us) break;
            SendEvent(t, e, *synth_);
        }
        std::array<ChannelSnapshot, 16> played;
        // The snapshots have to be taken before the chase, which resets and then overwrites this
        // same synthesizer.
        for (int ch = 0; ch < 16; ++ch) played[ch] = Snapshot(synth_->synth(), ch);
        ApplyChase(ChaseTo(t, us), t, *synth_);
        std::string report;
        for (int ch = 0; ch < 16; ++ch) {
            const ChannelSnapshot chased = Snapshot(synth_->synth(), ch);
            if (!(chased == played[ch]))
                report += "channel " + std::to_string(ch) + ":" + Differences(played[ch], chased) + "\n";
        }
        // An empty report means that all 16 channels agree, including those the song never
        // touched.
        return report;
    }

    std::unique_ptr<FluidSynth> synth_;
};

TEST_F(ChaseThroughFluidSynthTest, ChasedChannelsAreThePlayedChannels) {
    struct Case {
        const char* name;
        std::function<void(Track&)> song;
    };
    const std::vector<Case> cases = {
        {"only the RPN MSB, then data entry (the synthesizer ignores it)",
         [](Track& t) { t.Control(0, 0, 101, 0).Control(0, 0, 6, 12); }},
        {"only the RPN LSB, then data entry", [](Track& t) { t.Control(0, 0, 100, 0).Control(0, 0, 6, 12); }},
        {"the bend range, then the null parameter",
         [](Track& t) {
             // Controllers 101 and 100 select the parameter and 6 sets it, here a bend range of 12
             // semitones. Selecting 127/127 afterwards deselects it without undoing the range, so
             // the chase must reproduce both steps.
             t.Control(0, 0, 101, 0)
                 .Control(0, 0, 100, 0)
                 .Control(0, 0, 6, 12)
                 .Control(1, 0, 101, 127)
                 .Control(1, 0, 100, 127);
         }},
        {"the bend range left selected",
         [](Track& t) { t.Control(0, 1, 101, 0).Control(0, 1, 100, 0).Control(0, 1, 6, 7); }},
        {"fine tuning by data entry MSB then LSB",
         [](Track& t) { t.Control(0, 2, 101, 0).Control(0, 2, 100, 1).Control(0, 2, 6, 70).Control(0, 2, 38, 20); }},
        {"a generator offset by NRPN, then a reset of the controllers",
         [](Track& t) {
             // Controllers 99 and 98 select a non-registered parameter, and 6 and 38 give its
             // value. The reset follows a millisecond later, so what it does to the offset shows
             // only if the chase keeps the two in order.
             t.Control(0, 3, 99, 120).Control(0, 3, 98, 8).Control(0, 3, 6, 70).Control(0, 3, 38, 3);
             t.Control(1, 3, 121, 0);
         }},
        {"a generator offset kept",
         [](Track& t) { t.Control(0, 3, 99, 120).Control(0, 3, 98, 48).Control(0, 3, 38, 9).Control(0, 3, 6, 80); }},
        {"a reset of the controllers after all kinds of controllers",
         [](Track& t) {
             // Sets 111 controllers to 33. The data entry pair and 96 to 101 are left out because
             // they act on a selected parameter instead of holding a value of their own, and 120
             // upwards are channel mode messages.
             for (int n = 1; n < 120; ++n)
                 if (n != 6 && n != 38 && (n < 96 || n > 101)) t.Control(0, 4, n, 33);
             t.PitchBend(0, 4, 100).Pressure(0, 4, 50).Control(1, 4, 121, 0);
         }},
        {"bank and program",
         [](Track& t) {
             // Channel 5 chooses its program from bank 1 and then gets bank 0 with no program
             // change after it; channel 9 gets a bank LSB after its program. The chase must not
             // let the later bank alter the program already chosen.
             t.Control(0, 5, 0, 1).Program(0, 5, 17).Control(1, 5, 0, 0).Program(2, 9, 16).Control(3, 9, 32, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t = Song([&](Track& tr) {
            c.song(tr);
            tr.EndAt(100);
        });
        // At 50 ms every event of these songs, at 3 ms the latest, has been played, and the end of
        // the track at 100 ms is still ahead.
        EXPECT_EQ(CompareAt(t, 50'000), "");
    }
}

// Songs of random controllers, parameters, resets, programs, bends and
// notes, compared at several points each.
TEST_F(ChaseThroughFluidSynthTest, RandomSongsChaseToThePlayedState) {
    // The fixed seed makes a run repeatable with the same standard library, so the song number in
    // a failure is enough to find it again. All draws share this generator: one draw more or less
    // changes every song after it.
    std::mt19937 random(15);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int song = 0; song < 150; ++song) {
        Timeline t = Song([&](Track& tr) {
            // The times are drawn independently, so events are added out of time order and several
            // can share a millisecond.
            for (int i = 0; i < 120; ++i) {
                const auto at = static_cast<std::uint32_t>(pick(0, 1000));
                // Only three channels share the 120 events, so that messages on one channel often
                // follow and override each other. Channel 9 is the percussion channel of General
                // MIDI.
                const int ch = std::array{0, 1, 9}[static_cast<std::size_t>(pick(0, 2))];
                // Both ends of pick are included: 0 to 5 take one case each, and 6 to 9 fall to
                // the default, so about four events in ten are parameter messages.
                switch (pick(0, 9)) {
                    case 0: tr.Program(at, ch, pick(0, 127)); break;
                    case 1: tr.PitchBend(at, ch, pick(0, 16383)); break;
                    case 2: tr.Note(at, static_cast<std::uint32_t>(pick(1, 300)), ch, pick(30, 90)); break;
                    case 3: tr.Control(at, ch, 121, 0); break;
                    case 4: tr.Control(at, ch, pick(0, 119), pick(0, 127)); break;
                    case 5:
                        tr.Control(at, ch, std::array{0, 32}[static_cast<std::size_t>(pick(0, 1))], pick(0, 2));
                        break;
                    default: {
                        // The parameter controllers, with the values that mean something to them.
                        const int n = std::array{6, 38, 96, 97, 98, 99, 100, 101}[static_cast<std::size_t>(pick(0, 7))];
                        int value = pick(0, 127);
                        // Listing 120 twice makes it half of the draws. Fully random numbers would
                        // seldom complete a parameter that the synthesizer acts on.
                        if (n == 99) value = std::array{120, 120, 1, 127}[static_cast<std::size_t>(pick(0, 3))];
                        if (n == 98)
                            value = std::array{pick(0, 60), 100, 101, 127}[static_cast<std::size_t>(pick(0, 3))];
                        if (n == 101) value = std::array{0, 0, 127}[static_cast<std::size_t>(pick(0, 2))];
                        if (n == 100)
                            value = std::array{0, 1, 2, pick(3, 6), 127}[static_cast<std::size_t>(pick(0, 4))];
                        tr.Control(at, ch, n, value);
                    }
                }
            }
            tr.EndAt(1100);
        });
        // At 0 nothing has been played yet. 499 and 500 are neighbours around the middle, 1000
        // leaves out events at the last possible start, and 1100 takes them in.
        for (int ms : {0, 1, 100, 250, 499, 500, 777, 1000, 1100}) {
            const std::string report = CompareAt(t, std::int64_t{ms} * 1000);
            ASSERT_EQ(report, "") << "song " << song << " at " << ms << " ms";
        }
    }
}

}  // namespace
