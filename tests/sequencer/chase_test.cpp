// The state chased at a seek position.
#include "platform/sequencer/chase.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/midi_builder.h"
#include "sequencer/recording_synth.h"
#include "sequencer/song.h"

namespace {

using namespace platform::sequencer;
using midi_fixtures::MidiFile;
using midi_fixtures::Track;
using Texts = std::vector<std::string>;

using seq_test::Song;  // one tick is one millisecond

// Records what a chase to `ms` sends, one text per message: "reset" first, then status and data
// bytes in hexadecimal. The position is widened to 64 bits before it is turned into microseconds.
Texts Chased(const Timeline& t, std::int32_t ms) {
    seq_test::RecordingSynth synth;
    ApplyChase(ChaseTo(t, std::int64_t{ms} * 1000), t, synth);
    return synth.Texts();
}

struct ChaseCase {
    const char* name;
    std::function<void(Track&)> song;
    std::int32_t at;
    Texts expected;  // after "reset"
};

// Expected lists fix the order as well as the content: sysex, then channel by channel the program,
// the controllers by number, bend and pressure. A bank chosen for a program goes before it, and
// the bank in force at the position follows it, ready for the next program change.
TEST(ChaseTest, StateAtTheSeekPosition) {
    const std::vector<ChaseCase> cases = {
        {"nothing before the start", [](Track& t) { t.Program(0, 0, 5).Control(0, 0, 7, 90); }, 0, {}},
        {"programs, controllers and bends; the last value wins",
         [](Track& t) {
             // Controller 7 is set to 90 and then 60, and only 60 (3C) is sent. The bend 9000 is
             // 70 * 128 + 40, sent low half first as 28 46.
             t.Program(0, 0, 5).Control(10, 0, 7, 90).Control(20, 0, 7, 60).Control(20, 0, 10, 20);
             t.PitchBend(30, 0, 9000).Pressure(35, 0, 40).Program(40, 3, 33).Control(40, 3, 11, 70);
         },
         100,
         {"C0 05", "B0 07 3C", "B0 0A 14", "E0 28 46", "D0 28", "C3 21", "B3 0B 46"}},
        {"events at the position itself are not chased",
         [](Track& t) { t.Control(0, 0, 7, 90).Control(50, 0, 7, 30).Program(50, 1, 9); },
         50,
         {"B0 07 5A"}},
        {"notes and key pressure are not chased",
         [](Track& t) { t.Note(0, 500, 0, 60).KeyPressure(10, 0, 60, 30).Control(20, 0, 64, 127); },
         100,
         {"B0 40 7F"}},
        {"the program keeps the bank it was chosen from",
         [](Track& t) { t.Control(0, 2, 0, 1).Control(0, 2, 32, 3).Program(1, 2, 10).Control(5, 2, 0, 0); },
         10,
         {"B2 00 01", "B2 20 03", "C2 0A", "B2 00 00", "B2 20 03"}},
        {"parameter messages are sent again as they came, the null parameter included",
         [](Track& t) {
             t.Control(0, 0, 101, 0).Control(0, 0, 100, 0).Control(0, 0, 6, 12).Control(0, 0, 38, 50);
             // The data entry after the null parameter is sent again too (B0 06 63): the chase
             // passes parameter messages on without judging whether they have an effect.
             t.Control(1, 0, 101, 127).Control(1, 0, 100, 127).Control(2, 0, 6, 99);
         },
         10,
         {"B0 65 00", "B0 64 00", "B0 06 0C", "B0 26 32", "B0 65 7F", "B0 64 7F", "B0 06 63"}},
        {"half a parameter number stays half: no other half is made up",
         [](Track& t) { t.Control(0, 0, 101, 0).Control(0, 0, 6, 12).Control(0, 1, 98, 3).Control(0, 1, 6, 1); },
         10,
         {"B0 65 00", "B0 06 0C", "B1 62 03", "B1 06 01"}},
        {"registered and non-registered parameters in the order they came",
         [](Track& t) {
             // The same parameter is set to 64 and later to 66, and both are sent. Keeping only
             // last values would not do here, because controller 96 is a step relative to the
             // value before it. The final selection has no data yet, but a data entry after the
             // seek depends on it.
             t.Control(0, 4, 101, 0).Control(0, 4, 100, 2).Control(0, 4, 6, 64);
             t.Control(1, 4, 99, 1).Control(1, 4, 98, 8).Control(1, 4, 6, 70).Control(1, 4, 96, 0);
             t.Control(2, 4, 101, 0).Control(2, 4, 100, 2).Control(2, 4, 6, 66);
             t.Control(3, 4, 99, 1).Control(3, 4, 98, 8);
         },
         10,
         {"B4 65 00", "B4 64 02", "B4 06 40", "B4 63 01", "B4 62 08", "B4 06 46", "B4 60 00", "B4 65 00", "B4 64 02",
          "B4 06 42", "B4 63 01", "B4 62 08"}},
        {"a reset of the controllers after parameters is sent again among them, before the controllers",
         [](Track& t) {
             // Controller 1 was set before the reset and is gone; controller 4 came after it and
             // is sent at the end. The reset itself must stand between the two parameters, since
             // it can act on what the first one set.
             t.Control(0, 2, 99, 120).Control(0, 2, 98, 8).Control(0, 2, 6, 70).Control(0, 2, 1, 30);
             t.Control(5, 2, 121, 0).Control(6, 2, 101, 0).Control(6, 2, 100, 0).Control(6, 2, 6, 7);
             t.Control(7, 2, 4, 9);
         },
         10,
         {"B2 63 78", "B2 62 08", "B2 06 46", "B2 79 00", "B2 65 00", "B2 64 00", "B2 06 07", "B2 04 09"}},
        {"reset all controllers clears what it resets and keeps volume and program",
         [](Track& t) {
             // With no parameter messages before it, the reset is not sent at all: modulation,
             // pedal and bend are simply left out, and the synthesizer has just been reset anyway.
             t.Program(0, 0, 7).Control(0, 0, 7, 80).Control(0, 0, 1, 60).Control(0, 0, 64, 127).PitchBend(0, 0, 0);
             t.Control(5, 0, 121, 0).Control(6, 0, 11, 90);
         },
         10,
         {"C0 07", "B0 07 50", "B0 0B 5A"}},
        {"reset all controllers clears the other controllers too, and keeps pan, balance, sound and effects",
         [](Track& t) {
             // Of these 17 controllers ten survive, sent in order of number. The low halves 39, 40
             // and 42 are kept along with volume, balance and pan, while 33 goes with modulation.
             for (int n : {2, 4, 5, 12, 31, 33, 84, 8, 10, 40, 42, 39, 71, 91, 93, 0, 32}) t.Control(0, 3, n, 5);
             t.Control(5, 3, 121, 0);
         },
         10,
         {"B3 00 05", "B3 08 05", "B3 0A 05", "B3 20 05", "B3 27 05", "B3 28 05", "B3 2A 05", "B3 47 05", "B3 5B 05",
          "B3 5D 05"}},
        {"channel mode messages are not chased",
         [](Track& t) { t.Control(0, 0, 123, 0).Control(0, 0, 120, 0).Control(0, 0, 126, 1).Control(0, 0, 91, 40); },
         10,
         {"B0 5B 28"}},
        {"a GM reset message forgets the state before it",
         [](Track& t) {
             // Everything before the GM reset at 5 ms is dropped, the earlier sysex included.
             // Sysex messages go out ahead of all channel messages, so the one at 7 ms comes
             // before the program change at 6 ms.
             t.Program(0, 0, 7).Sysex(0, {0x41, 0x10, 0x45, 0x12}).Control(0, 1, 7, 10);
             t.Sysex(5, {0x7E, 0x7F, 0x09, 0x01})
                 .Program(6, 1, 2)
                 .Sysex(7, {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00});
         },
         10,
         {"sysex 7E 7F 09 01", "sysex 41 10 42 12 40 01 30 00", "C1 02"}},
    };
    for (const ChaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each chase starts from a reset synthesizer, which is why a case need not list what has
        // its default value.
        Texts expected{"reset"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Chased(Song(c.song), c.at), expected);
    }
}

TEST(ChaseTest, SendEventSendsSysexAndChannelMessages) {
    Timeline t = Song([](Track& tr) { tr.Sysex(0, {0x7E, 0x7F}).NoteOn(1, 5, 60, 100); });
    seq_test::RecordingSynth synth;
    for (const auto& e : t.events) SendEvent(t, e, synth);
    // No "reset" here: SendEvent passes on one event and nothing more. 95 is note-on (90) on
    // channel 5, with key 60 as 3C and velocity 100 as 64.
    EXPECT_EQ(synth.Texts(), (Texts{"sysex 7E 7F", "95 3C 64"}));
}

}  // namespace
