// The MIDI file reader on files made by the fixture builder.
#include "platform/sequencer/midi_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "fixtures/midi_builder.h"
#include "fixtures/named_fixtures.h"
#include "sequencer/file_checks.h"
#include "support/test_support.h"

namespace {

using namespace platform::sequencer;
using midi_fixtures::Bytes;
using midi_fixtures::MidiFile;
using midi_fixtures::Track;
using test_support::TempFolder;

// Checks the MIDI reader by building small files in memory, parsing them into a Timeline and
// comparing event times, event counts, lengths and error codes with values worked out beforehand.
// Well-formed files go mainly through Read and TimesOf; damaged ones form a table in ParseCases,
// built by Broken, ToneWith, OneTrack and OneTrackCut and run by a single loop. Tests of
// ReadMidiFile write into a TempFolder first, since that path adds file system errors. The closing
// tests try random damage and compare lengths with a second reader. Events carry microseconds
// while LengthMs gives milliseconds, so expected values come in both units.
constexpr std::int32_t kMaxMs = std::numeric_limits<std::int32_t>::max();

// Returns the timeline even when the result is not the expected one: a function with a return
// value cannot use ASSERT, so the caller's own checks still run after a mismatch.
Timeline Read(const Bytes& bytes, ReadError expected = ReadError::None) {
    Timeline t;
    EXPECT_EQ(ParseMidi(bytes, t), expected);
    return t;
}

// The times (us) of the channel events with this status byte.
std::vector<std::int64_t> TimesOf(const Timeline& t, std::uint8_t status) {
    // The status byte includes the channel, so 0x90 finds note ons of channel 0 and 0x91 those of
    // channel 1. Times stay in timeline order, and equal times are kept as duplicates.
    std::vector<std::int64_t> times;
    for (const auto& e : t.events)
        if (e.status == status) times.push_back(e.us);
    return times;
}

TEST(MidiFileTest, TempoChangesApplyFromTheirTick) {
    MidiFile f(1, 480);
    // Tempo takes microseconds a quarter note. Each change falls on the tick of a note, so a
    // change applied one segment early or late shifts the notes after it.
    f.AddTrack().Tempo(0, 500000).Tempo(960, 250000).Tempo(1440, 1000000);
    f.AddTrack().NoteOn(480, 0, 60, 100).NoteOn(960, 0, 61, 100).NoteOn(1440, 0, 62, 100).NoteOn(1920, 0, 63, 100);
    Timeline t = Read(f.Build());
    // 480 ticks at 0.5 s, then 480 at 0.25 s, then 480 at 1 s a quarter note.
    EXPECT_EQ(TimesOf(t, 0x90), (std::vector<std::int64_t>{500000, 1000000, 1250000, 2250000}));
    EXPECT_EQ(t.LengthMs(), 2250);
}

TEST(MidiFileTest, TempoInAnyTrackGovernsAllTracks) {
    MidiFile f(1, 96);
    f.AddTrack().NoteOn(192, 0, 60, 100);
    // The tempo stands in a later track than the note it affects, so ticks can be turned into time
    // only once the tempos of both tracks are known. The first 96 ticks take 500000 us, the next
    // 96 take 1000000 us, and the note falls at 1500000.
    f.AddTrack().Tempo(96, 1000000);  // after one quarter at 120 beats a minute
    Timeline t = Read(f.Build());
    EXPECT_EQ(TimesOf(t, 0x90), (std::vector<std::int64_t>{1500000}));
}

TEST(MidiFileTest, TracksMergeByTimeThenTrackOrder) {
    MidiFile f(1, 480);
    // The last argument is a label, read back as data2. Tick 0 gives 2 then 3 by track order, tick
    // 240 gives 5, and tick 480 gives 1 then 4.
    f.AddTrack().Control(480, 0, 7, 1).Control(0, 0, 7, 2);
    f.AddTrack().Control(0, 1, 7, 3).Control(480, 1, 7, 4);
    f.AddTrack().Control(240, 2, 7, 5);
    Timeline t = Read(f.Build());
    std::vector<int> order;
    for (const auto& e : t.events) order.push_back(e.data2);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 5, 1, 4}));
}

TEST(MidiFileTest, RunningStatusAndZeroVelocityOffsReadTheSame) {
    auto build = [](bool running, bool zeroOffs) {
        MidiFile f(0, midi_fixtures::kMillisecondDivision);
        Track& t = f.AddTrack();
        t.RunningStatus(running).NoteOffsAsZeroVelocity(zeroOffs).Tempo(0, 500000);
        // Eight notes of 50 ms, 100 ms apart, on channel 3. Their offs are written as note ons of
        // velocity 0, which keeps the status at 0x93 throughout, so running status can drop it.
        for (int i = 0; i < 8; ++i) t.Note(static_cast<std::uint32_t>(i * 100), 50, 3, 60 + i, 90);
        // The controllers share a status byte too, and the name event between the last two puts a
        // meta event in the middle of such a run.
        t.Control(850, 3, 7, 99).Control(860, 3, 10, 30).Name(870, "x").Control(880, 3, 11, 5);
        return f.Build();
    };
    // The reference spells out each status byte; the loop compares both settings of running status
    // with it.
    Timeline plain = Read(build(false, true));
    for (bool running : {false, true}) {
        SCOPED_TRACE(running);
        Bytes bytes = build(running, true);
        if (running) {
            // A smaller file proves that the builder left status bytes out. Without this check the
            // comparison below could pass on two identical files.
            EXPECT_LT(bytes.size(), build(false, true).size());
        }
        Timeline t = Read(bytes);
        // ASSERT, because the loop indexes both event lists with one counter.
        ASSERT_EQ(t.events.size(), plain.events.size());
        for (std::size_t i = 0; i < t.events.size(); ++i) {
            EXPECT_EQ(t.events[i].us, plain.events[i].us) << i;
            EXPECT_EQ(t.events[i].status, plain.events[i].status) << i;
            EXPECT_EQ(t.events[i].data1, plain.events[i].data1) << i;
            EXPECT_EQ(t.events[i].data2, plain.events[i].data2) << i;
        }
    }
    EXPECT_EQ(TimesOf(plain, 0x93).size(), 16u);  // note offs as note ons of velocity 0
}

TEST(MidiFileTest, RunningStatusCarriesOverMetaEvents) {
    // Written by a writer that does not repeat the status after a meta event.
    MidiFile f(0, 480);
    // Raw writes the delta of 10 and then bare data bytes. The reader has to reuse 0x90 from
    // before the text event to see them as key 61, velocity 100.
    f.AddTrack().NoteOn(0, 0, 60, 100).Meta(0, 0x01, {'a'}).Raw(10, {61, 100});
    Timeline t = Read(f.Build());
    ASSERT_EQ(t.events.size(), 2u);
    EXPECT_EQ(t.events[1].status, 0x90);
    EXPECT_EQ(t.events[1].data1, 61);
}

TEST(MidiFileTest, NoteAtAKnownMillisecond) {
    MidiFile f = midi_fixtures::ToneFile(1234);
    // Ticks are milliseconds in the tone file: the note on falls at 777 ms and its off 10 ms
    // later. The length stays 1234, as the note ends well before the file does.
    f.track(1).Note(777, 10, 1, 72);
    Timeline t = Read(f.Build());
    EXPECT_EQ(TimesOf(t, 0x91), (std::vector<std::int64_t>{777000}));
    EXPECT_EQ(TimesOf(t, 0x81), (std::vector<std::int64_t>{787000}));
    EXPECT_EQ(t.LengthMs(), 1234);
}

TEST(MidiFileTest, SmpteDivisionIgnoresTempo) {
    // The expected time is tick / (fps * ticksPerFrame) seconds: 24 / (24 * 10) is 0.1 s. Rate 29
    // counts as exactly 29.97, so 2997 ticks of a hundredth of a frame are one second; 30000/1001
    // would give 999999 us.
    struct Case {
        int fps, ticksPerFrame;
        std::uint32_t tick;
        std::int64_t us;
    } cases[] = {
        {25, 40, 1000, 1000000},  // one tick a millisecond
        {24, 10, 24, 100000},
        {30, 80, 2400, 1000000},
        {29, 100, 2997, 1000000},  // 29.97 frames a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        MidiFile f(0, MidiFile::SmpteDivision(c.fps, c.ticksPerFrame));
        // The odd tempo would move the note if it were applied, so it shows that the division
        // alone sets the time.
        f.AddTrack().Tempo(0, 123456).NoteOn(c.tick, 0, 60, 100);
        Timeline t = Read(f.Build());
        EXPECT_EQ(TimesOf(t, 0x90), (std::vector<std::int64_t>{c.us}));
    }
}

TEST(MidiFileTest, LengthIsTheLastEventOfAnyTrackMetaEventsIncluded) {
    MidiFile f(1, midi_fixtures::kMillisecondDivision);
    // The notes end by 200 ms. The length comes from End of Track at 2500 in the second track,
    // past the name event at 1800 in the third, which has no End of Track.
    f.AddTrack().Tempo(0, 500000).Note(0, 100, 0, 60);
    f.AddTrack().Note(0, 200, 1, 60).EndAt(2500);
    f.AddTrack().Note(50, 50, 2, 60).Name(1800, "late").WithoutEnd();
    EXPECT_EQ(Read(f.Build()).LengthMs(), 2500);
    // Events after End of Track do not count.
    MidiFile g(0, midi_fixtures::kMillisecondDivision);
    // The builder's own end is switched off and End of Track written by hand at 300, so that a
    // note can follow it. That note adds neither events nor length.
    g.AddTrack().Note(0, 100, 0, 60).EndAt(300).WithoutEnd().Meta(300, 0x2F, {}).Note(900, 100, 0, 61);
    Timeline t = Read(g.Build());
    EXPECT_EQ(t.LengthMs(), 300);
    EXPECT_EQ(t.events.size(), 2u);
}

TEST(MidiFileTest, SysexMessagesWholeAndInPackets) {
    MidiFile f(0, midi_fixtures::kMillisecondDivision);
    f.AddTrack()
        .Sysex(0, {0x7E, 0x7F, 0x09, 0x01})
        .SysexPacket(10, 0xF0, {0x43, 0x10})        // continued ...
        .SysexPacket(20, 0xF7, {0x4C, 0x00, 0xF7})  // ... and closed
        .SysexPacket(30, 0xF7, {0xFA})              // an escape: not a message
        .SysexPacket(40, 0xF0, {0x41})              // never closed
        .Note(50, 10, 0, 60);
    // A message split into packets takes the time of the packet that closes it, here 20 ms and not
    // 10. The unclosed packet at 40 is dropped without harming the note after it.
    Timeline t = Read(f.Build());
    std::vector<Bytes> messages;
    std::vector<std::int64_t> times;
    for (const auto& e : t.events) {
        if (e.status != kSysexStatus) continue;
        // The stored data has neither the leading F0 nor the closing F7, so both messages compare
        // as bare payloads.
        messages.emplace_back(t.SysexData(e), t.SysexData(e) + t.SysexSize(e));
        times.push_back(e.us);
    }
    EXPECT_EQ(messages, (std::vector<Bytes>{{0x7E, 0x7F, 0x09, 0x01}, {0x43, 0x10, 0x4C, 0x00}}));
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 20000}));
    EXPECT_EQ(TimesOf(t, 0x90).size(), 1u);
}

TEST(MidiFileTest, RmidWrapperIsRead) {
    Bytes smf = midi_fixtures::ToneFile(999).Build();
    EXPECT_EQ(Read(midi_fixtures::WrapRmid(smf)).LengthMs(), 999);
    Bytes broken = midi_fixtures::WrapRmid(smf);
    // Bytes 0 to 3 hold RIFF and 4 to 7 the size, so byte 8 is the first letter of the form type.
    broken[8] = 'X';  // RIFF, but no RMID
    Read(broken, ReadError::NotMidi);
}

// Cases that expect an error leave out the last two fields, and the loop does not look at them.
struct ParseCase {
    const char* name;
    Bytes bytes;
    ReadError error;
    std::int32_t lengthMs = 0;  // when read
    std::size_t events = 0;     // channel and sysex events, when read
};

// A kind the fixtures do not know fails the running test here, with its name in the message.
Bytes Broken(const char* kind) {
    Bytes b;
    EXPECT_TRUE(midi_fixtures::BrokenFile(kind, b)) << kind;
    return b;
}

// The unchanged file reads as 1000 ms and 3 events. Track 0 alone already reaches 1000 ms and
// holds no channel events, so damage to track 1 changes the event count but not the length.
Bytes ToneWith(const std::function<void(MidiFile&)>& change) {
    MidiFile f = midi_fixtures::ToneFile(1000);
    change(f);
    return f.Build();
}

// At the default division and the default tempo of 500000 one tick is one millisecond, so cases
// without a Tempo call can give ticks and milliseconds as the same number.
Bytes OneTrack(const std::function<void(Track&)>& fill, std::uint16_t division = midi_fixtures::kMillisecondDivision) {
    MidiFile f(0, division);
    fill(f.AddTrack());
    return f.Build();
}

// One track with its last `cut` bytes cut off the file; its length field still counts them.
Bytes OneTrackCut(const std::function<void(Track&)>& fill, std::size_t cut) {
    Bytes whole = OneTrack(fill);
    // The cut must not exceed the file size, as the subtraction is unsigned. A note on with a
    // short delta takes 4 bytes: cutting 1 loses its velocity, cutting 4 removes it whole and
    // leaves the file ending between events. The delta of 19900 takes 3 bytes, so there a cut of 4
    // leaves two of them.
    return midi_fixtures::Truncate(whole, whole.size() - cut);
}

// Two rules run through the table. Bad data within a track's stated length ends that track, and
// the events before it stay. A file that ends in the middle of an event, while the track length
// promises more, is refused as NotMidi; one that ends between events is read.
std::vector<ParseCase> ParseCases() {
    Bytes tone = midi_fixtures::ToneFile(1000).Build();
    Bytes badDivision = tone;
    // The header chunk has 8 bytes of id and length, then two bytes each for format, track count
    // and division, so the division is at 12 and 13 and the low byte of the format at 9.
    badDivision[12] = badDivision[13] = 0;
    Bytes badFps = tone;
    // A negative high byte marks an SMPTE division and gives the frame rate; 23 is not one of 24,
    // 25, 29 and 30.
    badFps[12] = static_cast<std::uint8_t>(-23);
    Bytes format3 = tone;
    format3[9] = 3;
    return {
        {"empty", Broken("empty"), ReadError::NotMidi},
        {"truncated header", Broken("truncated-header"), ReadError::NotMidi},
        {"truncated track", Broken("truncated-track"), ReadError::NotMidi},
        {"not midi", Broken("not-midi"), ReadError::NotMidi},
        {"format 2", Broken("format2"), ReadError::Format2},
        {"format 3", format3, ReadError::NotMidi},
        {"lying track length: the last track is read up to the end of the file", Broken("lying-length"),
         ReadError::None, 1000, 3},
        {"last track length 4 bytes past the end reads as the intact file",
         ToneWith([](MidiFile& f) { f.TrackLengthField(1, static_cast<std::uint32_t>(f.track(1).Body().size() + 4)); }),
         ReadError::None, 1000, 3},
        {"last track past the end of the file, without End of Track", ToneWith([](MidiFile& f) {
             // With no End of Track and a length far past the file, the track can end only where
             // the bytes run out, which is between two events here.
             f.track(1).WithoutEnd();
             f.TrackLengthField(1, 0x7FFFFFF0);
         }),
         ReadError::None, 1000, 3},
        {"file cut inside a channel event",
         OneTrackCut([](Track& t) { t.Note(0, 100, 0, 60).NoteOn(120, 0, 61, 100).WithoutEnd(); }, 1),
         ReadError::NotMidi},
        {"file cut inside a delta time",
         OneTrackCut([](Track& t) { t.Note(0, 100, 0, 60).NoteOn(20000, 0, 61, 100).WithoutEnd(); }, 4),
         ReadError::NotMidi},
        {"file cut inside a meta event",
         OneTrackCut([](Track& t) { t.Note(0, 100, 0, 60).Name(150, "abc").WithoutEnd(); }, 1), ReadError::NotMidi},
        {"file cut inside End of Track", OneTrackCut([](Track& t) { t.Note(0, 100, 0, 60); }, 1), ReadError::NotMidi},
        {"file cut between events",
         OneTrackCut([](Track& t) { t.Note(0, 100, 0, 60).NoteOn(120, 0, 61, 100).WithoutEnd(); }, 4), ReadError::None,
         100, 2},
        {"track past the end of the file before the tracks the header names",
         ToneWith([](MidiFile& f) { f.TrackLengthField(1, 0x7FFFFFF0).HeaderTrackCount(3); }), ReadError::None, 1000,
         3},
        {"huge deltas clamp at the longest position", Broken("huge-delta"), ReadError::None, kMaxMs, 2},
        {"huge tempo", Broken("huge-tempo"), ReadError::None, 1677721, 2},
        {"no tracks", Broken("no-tracks"), ReadError::NotMidi},
        {"a thousand tracks", Broken("thousand-tracks"), ReadError::None, 1051, 2000},
        {"division 0", badDivision, ReadError::NotMidi},
        {"SMPTE rate that does not exist", badFps, ReadError::NotMidi},
        {"header length below 6", ToneWith([](MidiFile& f) { f.HeaderLength(5); }), ReadError::NotMidi},
        {"header length past the file", ToneWith([](MidiFile& f) { f.HeaderLength(0xFFFFFFF0); }), ReadError::NotMidi},
        {"longer header is skipped", ToneWith([](MidiFile& f) { f.HeaderLength(10); }), ReadError::None, 1000, 3},
        {"header claims more tracks", ToneWith([](MidiFile& f) { f.HeaderTrackCount(9); }), ReadError::None, 1000, 3},
        {"header claims fewer tracks", ToneWith([](MidiFile& f) { f.HeaderTrackCount(1); }), ReadError::None, 1000, 0},
        {"header claims no tracks", ToneWith([](MidiFile& f) { f.HeaderTrackCount(0); }), ReadError::NotMidi},
        {"unknown chunks are skipped", ToneWith([](MidiFile& f) {
             f.ExtraChunk("XFIH", {1, 2, 3});
         }),
         ReadError::None, 1000, 3},
        {"short track length ends the track early", ToneWith([](MidiFile& f) { f.TrackLengthField(1, 4); }),
         ReadError::None, 1000, 1},
        {"short track length with more tracks to read",
         ToneWith([](MidiFile& f) { f.TrackLengthField(1, 4).HeaderTrackCount(3); }), ReadError::NotMidi},
        {"data before any status ends the track", OneTrack([](Track& t) {
             // No status has come yet that the bytes 60 and 100 could run on, so the valid note
             // after them is not reached either.
             t.Raw(0, {60, 100}).Note(10, 10, 0, 60);
         }),
         ReadError::None, 0, 0},
        {"running status broken midway keeps what came before", OneTrack([](Track& t) {
             // 0x80 stands where the key belongs, but a data byte must be below 0x80. The length
             // stays at 100: the broken event at 200 does not count.
             t.Note(0, 100, 0, 60).Raw(200, {0x90, 0x80, 0x10}).Note(300, 10, 0, 61);
         }),
         ReadError::None, 100, 2},
        {"delta of five bytes ends the track", OneTrack([](Track& t) {
             // An empty text event comes first, complete, at tick 100. The next delta has four
             // bytes with the high bit set and then a fifth, while a MIDI delta has at most four.
             t.Note(0, 100, 0, 60).Raw(100, {0xFF, 0x01, 0x00, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 0});
         }),
         ReadError::None, 100, 2},
        {"meta event longer than its track", OneTrack([](Track& t) {
             // The event claims 127 bytes and one follows. Its tick of 150 is left out of the
             // length.
             t.Note(0, 100, 0, 60).Raw(150, {0xFF, 0x01, 0x7F, 'a'}).WithoutEnd();
         }),
         ReadError::None, 100, 2},
        {"sysex longer than its track", OneTrack([](Track& t) {
             t.Note(0, 100, 0, 60).Raw(150, {0xF0, 0x7F, 1, 2}).WithoutEnd();
         }),
         ReadError::None, 100, 2},
        {"system real-time byte ends the track",
         OneTrack([](Track& t) { t.Note(0, 100, 0, 60).Raw(150, {0xF8}).Note(200, 10, 0, 61); }), ReadError::None, 100,
         2},
        {"track cut inside an event", OneTrack([](Track& t) {
             // The velocity is missing, but the track length is honest, so the track ends here and
             // the file is not refused.
             t.Note(0, 100, 0, 60).Raw(120, {0x90, 61}).WithoutEnd();
         }),
         ReadError::None, 100, 2},
        {"no End of Track", OneTrack([](Track& t) { t.Note(0, 100, 0, 60).WithoutEnd(); }), ReadError::None, 100, 2},
        {"empty track", OneTrack([](Track& t) { t.WithoutEnd(); }), ReadError::None, 0, 0},
        {"short tempo is ignored", OneTrack([](Track& t) {
             // A tempo event needs three data bytes. This one has two, so the default tempo holds
             // and 500 ticks stay 500 ms.
             t.Meta(0, 0x51, {0x01, 0x00}).Note(0, 500, 0, 60);
         }),
         ReadError::None, 500, 2},
        {"tempo 0 stops time",
         OneTrack([](Track& t) { t.Tempo(0, 0).Note(0, 500, 0, 60).Tempo(600, 500000).EndAt(1100); }), ReadError::None,
         500, 2},
    };
}

TEST(MidiFileTest, MalformedAndOddFiles) {
    for (const ParseCase& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        Timeline t;
        ASSERT_EQ(ParseMidi(c.bytes, t), c.error);
        if (c.error != ReadError::None) {
            // A refused file must leave no events behind, even when the fault lies after readable
            // tracks.
            EXPECT_TRUE(t.events.empty());
            continue;
        }
        EXPECT_EQ(t.LengthMs(), c.lengthMs);
        EXPECT_EQ(t.events.size(), c.events);
        for (std::size_t i = 1; i < t.events.size(); ++i) ASSERT_LE(t.events[i - 1].us, t.events[i].us);
        // The end is never before an event, which also holds for positions clamped at the longest
        // one.
        for (const auto& e : t.events) ASSERT_LE(e.us, t.endUs);
    }
}

TEST(MidiFileTest, LimitsRefuseTooManyEventsAndTooLargeFiles) {
    MidiFile f(1, 480);
    // Each note is two events, so the four tracks hold eight together. The limit counts the whole
    // file and is inclusive: 8 passes and 7 refuses.
    for (int i = 0; i < 4; ++i) f.AddTrack().Note(0, 10, 0, 60 + i);
    Timeline t;
    ReadLimits eight{1 << 20, 8};
    EXPECT_EQ(ParseMidi(f.Build(), t, eight), ReadError::None);
    ReadLimits seven{1 << 20, 7};
    EXPECT_EQ(ParseMidi(f.Build(), t, seven), ReadError::TooManyEvents);
    // The timeline still held eight events from the successful read above, so the failing call has
    // to clear it.
    EXPECT_TRUE(t.events.empty());

    TempFolder dir;
    std::string path = dir.path() + "/four.mid";
    ASSERT_TRUE(midi_fixtures::WriteFile(path, f.Build()));
    // The header takes 14 bytes and each track an 8-byte chunk header plus its note, which is more
    // than 64 bytes in all.
    ReadLimits small{64, 100};
    EXPECT_EQ(ReadMidiFile(path, t, small), ReadError::TooLarge);
    EXPECT_EQ(ReadMidiFile(path, t), ReadError::None);
    // Eight and not sixteen: reading into a used timeline replaces its contents.
    EXPECT_EQ(t.events.size(), 8u);
}

TEST(MidiFileTest, FilesThatCannotBeRead) {
    TempFolder dir;
    Timeline t;
    EXPECT_EQ(ReadMidiFile(dir.path() + "/missing.mid", t), ReadError::NotFound);
    EXPECT_EQ(ReadMidiFile(dir.path() + "/missing/deeper.mid", t), ReadError::NotFound);
    EXPECT_EQ(ReadMidiFile("", t), ReadError::NotFound);
    // A folder exists but is no regular file, hence CannotOpen and not NotFound.
    EXPECT_EQ(ReadMidiFile(dir.path(), t), ReadError::CannotOpen);
    // A FIFO with no writer must not block the open.
    std::string fifo = dir.path() + "/fifo.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadMidiFile(fifo, t), ReadError::CannotOpen);

    EXPECT_EQ(ReadErrorText(ReadError::NotFound), "The specified file was not found");
    EXPECT_EQ(ReadErrorText(ReadError::NotMidi), "The file is not a valid MIDI file");
    EXPECT_EQ(ReadErrorText(ReadError::Format2), "Format 2 MIDI files are not supported");
}

// Every prefix and many damaged copies of a real tune read without a crash,
// and whatever is read is in order and within the song.
TEST(MidiFileTest, DamagedCopiesOfTheDemoNeverBreakTheReader) {
    const Bytes demo = midi_fixtures::DemoFile().Build();
    // ASSERT returns from the lambda alone, so the loops below go on with the next copy after a
    // failure. A refused file is a valid outcome.
    auto check = [](const Bytes& bytes) {
        Timeline t;
        if (ParseMidi(bytes, t) != ReadError::None) return;
        for (std::size_t i = 1; i < t.events.size(); ++i) ASSERT_LE(t.events[i - 1].us, t.events[i].us);
        if (!t.events.empty()) {
            ASSERT_LE(t.events.back().us, t.endUs);
        }
        ASSERT_LE(t.endUs, kMaxTimeUs);
    };
    // Includes the empty file at 0 and the whole one at demo.size().
    for (std::size_t n = 0; n <= demo.size(); ++n) check(midi_fixtures::Truncate(demo, n));
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        Bytes copy = demo;
        // One to eight bytes are overwritten; a place may be hit twice or get its old value back.
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) copy[random() % copy.size()] = static_cast<std::uint8_t>(random());
        check(copy);
    }
}

// An independent reader agrees on the lengths (of metrical time: it does
// not read SMPTE divisions).
TEST(MidiFileTest, LengthsAgreeWithMido) {
    if (!seq_test::HaveMido()) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    TempFolder dir;
    struct Named {
        std::string name;
        Bytes bytes;
    };
    // The last entry has a tempo change between beats: 333 ticks at 400000/96 us and 1666 ticks at
    // 777777/96 us come to about 14885 ms.
    std::vector<Named> files = {
        {"demo", midi_fixtures::DemoFile().Build()},
        {"tone", midi_fixtures::ToneFile(4321).Build()},
        {"beeps", midi_fixtures::BeepsFile(2000, 333).Build()},
        {"thousand", Broken("thousand-tracks")},
        {"tempo", Broken("huge-tempo")},
        {"tempos",
         OneTrack([](Track& t) { t.Tempo(0, 400000).Note(0, 700, 0, 60).Tempo(333, 777777).EndAt(1999); }, 96)},
    };
    for (const Named& f : files) {
        SCOPED_TRACE(f.name);
        std::string path = dir.path() + "/" + f.name + ".mid";
        ASSERT_TRUE(midi_fixtures::WriteFile(path, f.bytes));
        double mido = seq_test::MidoLengthMs(path);
        Timeline t;
        ASSERT_EQ(ReadMidiFile(path, t), ReadError::None);
        // LengthMs is a whole number and the other reader's length is not, so up to one
        // millisecond of difference is allowed.
        EXPECT_NEAR(t.LengthMs(), mido, 1.0);
    }
}

}  // namespace
