// Loading only the samples a song can sound: rendered sample by sample
// against the whole SoundFont, the sound must be the same.
#include <fluidsynth.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/midi_builder.h"
#include "fixtures/named_fixtures.h"
#include "fixtures/soundfont_builder.h"
#include "platform/sequencer/engine.h"
#include "platform/sequencer/synthesizer.h"
#include "platform/sequencer/midi_file.h"
#include "platform/sequencer/sample_ranges.h"
#include "platform/sequencer/soundfont_search.h"
#include "sequencer/file_checks.h"
#include "support/test_support.h"

namespace {

using namespace platform::sequencer;
using test_support::TempFolder;

Timeline Read(const midi_fixtures::MidiFile& file) {
    Timeline timeline;
    EXPECT_EQ(ParseMidi(file.Build(), timeline), ReadError::None);
    return timeline;
}

// The song rendered offline to its end and a second after, whole (no song
// given to the load) or with the song's ranges.
std::vector<std::int16_t> Render(const midi_fixtures::MidiFile& file, bool ranged, std::uint64_t* rangedBytes = nullptr,
                                 const std::string& soundFont = seq_test::TestSoundFont()) {
    std::vector<std::int16_t> out;
    Timeline timeline = Read(file);
    Timeline song = timeline;
    std::string error;
    auto synth = FluidSynth::Create(soundFont, error, ranged ? &song : nullptr);
    EXPECT_TRUE(synth) << error;
    if (!synth) return out;
    if (rangedBytes) *rangedBytes = synth->RangedBytes();
    Engine engine(std::move(timeline), *synth);
    engine.Play();
    constexpr int kBlock = 2048;
    std::vector<std::int16_t> block(2 * kBlock);
    long long tail = kSampleRate;
    while (tail > 0) {
        engine.RenderS16(block.data(), kBlock);
        out.insert(out.end(), block.begin(), block.end());
        if (!engine.Playing()) tail -= kBlock;
    }
    return out;
}

std::size_t Differing(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    std::size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
}

bool Audible(const std::vector<std::int16_t>& s) {
    for (std::int16_t v : s)
        if (v > 1000 || v < -1000) return true;
    return false;
}

// Synth strings (which hold TimGM6mb's last sample) over drums and a piano,
// a bank the font lacks (the program falls back to bank 0), and a program
// that moves between notes.
midi_fixtures::MidiFile StringsFile(bool withSysex) {
    midi_fixtures::MidiFile f(0, midi_fixtures::kMillisecondDivision);
    auto& t = f.AddTrack().Tempo(0, 500000);
    if (withSysex) t.Sysex(0, {0x7E, 0x7F, 0x09, 0x01});  // GM on
    t.Program(10, 0, 49).Note(100, 900, 0, 60, 100).Note(1100, 900, 0, 40, 60).Note(2100, 600, 0, 84, 127);
    t.Note(100, 200, 9, 36, 110).Note(400, 200, 9, 38, 90).Note(700, 200, 9, 42, 70);
    t.Control(20, 1, 0, 5).Program(30, 1, 24).Note(300, 500, 1, 64, 90);
    t.Program(900, 2, 0).Note(1000, 400, 2, 50, 40).Program(1500, 2, 73).Note(1600, 600, 2, 79, 100);
    t.EndAt(3000);
    return f;
}

// Whether FluidSynth itself loads the file. (FluidSynth 2.3.1 leaks an
// instrument whose zone names a missing sample; a leak check looks away.)
bool LibraryLoads(const std::string& path) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler libraryLeaksAside;
#endif
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    const bool loads = fluid_synth_sfload(synth, path.c_str(), 1) != FLUID_FAILED;
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return loads;
}

// Both presets of the fixture font, on either side of its split, and its drums.
midi_fixtures::MidiFile FixtureSong() {
    midi_fixtures::MidiFile f(0, midi_fixtures::kMillisecondDivision);
    auto& t = f.AddTrack().Tempo(0, 500000);
    t.Note(100, 600, 0, 48, 100).Note(800, 600, 0, 72, 90);
    t.Program(0, 1, 1).Note(400, 800, 1, 60, 110);
    t.Note(1300, 300, 9, 36, 120);
    t.EndAt(1800);
    return f;
}

// Each layout of the fixture font: the check refuses it exactly when
// FluidSynth does, and one that loads sounds the same with the song's
// ranges as whole.
TEST(SoundFontLayoutTest, TheCheckAgreesWithTheLibraryAndARangedLoadSoundsAsTheWholeFont) {
    TempFolder dir;
    const midi_fixtures::MidiFile song = FixtureSong();
    for (const soundfont_fixtures::Variant& v : soundfont_fixtures::Variants()) {
        SCOPED_TRACE(v.name);
        const std::string path = dir.path() + "/" + v.name + ".sf2";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(v.bytes.data()), static_cast<std::streamsize>(v.bytes.size()));
        const bool loads = LibraryLoads(path);
        EXPECT_EQ(SoundFontFault(path), v.fault);
        EXPECT_EQ(loads, v.fault.empty()) << "the check says: " << SoundFontFault(path);
        if (!loads) continue;
        const auto whole = Render(song, false, nullptr, path);
        std::uint64_t bytes = 0;
        const auto ranged = Render(song, true, &bytes, path);
        if (!LoadSamplesOnDemand()) {
            EXPECT_EQ(bytes > 0, v.ranged) << bytes << " bytes ranged";
        }
        EXPECT_TRUE(Audible(whole));
        EXPECT_EQ(Differing(ranged, whole), 0u) << "of " << whole.size();
    }
}

class SampleRangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!seq_test::HaveTestSoundFont()) GTEST_SKIP() << "no SoundFont at " << seq_test::TestSoundFont();
        if (LoadSamplesOnDemand()) GTEST_SKIP() << "this FluidSynth loads samples on demand instead";
    }
    TempFolder dir_;
};

TEST_F(SampleRangesTest, SoundsSampleBySampleAsTheWholeFont) {
    const std::vector<std::pair<const char*, midi_fixtures::MidiFile>> songs = {
        {"strings", StringsFile(false)},
        {"strings after a system exclusive message", StringsFile(true)},
        {"demo", midi_fixtures::DemoFile()},
    };
    for (const auto& [name, file] : songs) {
        SCOPED_TRACE(name);
        const auto whole = Render(file, false);
        std::uint64_t bytes = 0;
        const auto ranged = Render(file, true, &bytes);
        EXPECT_GT(bytes, 0u) << "loaded whole";
        EXPECT_TRUE(Audible(whole));
        EXPECT_EQ(Differing(ranged, whole), 0u) << "of " << whole.size();
    }
}

TEST_F(SampleRangesTest, TheRangesReachTheLastSampleAndLeaveMostOut) {
    const auto r = FindSampleRanges(seq_test::TestSoundFont(), Read(StringsFile(false)));
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->bytes.empty());
    // TimGM6mb's last sample, the synth strings', ends 46 points before the data does.
    EXPECT_EQ(r->bytes.back().second, r->dataBytes);
    EXPECT_LT(r->TotalBytes(), r->dataBytes / 4);
}

TEST_F(SampleRangesTest, TwoSongsInARowInOneProcess) {
    midi_fixtures::MidiFile drums(0, midi_fixtures::kMillisecondDivision);
    auto& t = drums.AddTrack().Tempo(0, 500000);
    for (int key = 35; key <= 81; key += 3) t.Note(100 + 60 * key, 200, 9, key, 100);
    t.Program(0, 3, 11).Note(200, 1500, 3, 67, 80);
    t.EndAt(6000);
    const auto firstWhole = Render(StringsFile(false), false);
    const auto secondWhole = Render(drums, false);
    const auto first = Render(StringsFile(false), true);
    const auto second = Render(drums, true);
    EXPECT_EQ(Differing(first, firstWhole), 0u);
    EXPECT_EQ(Differing(second, secondWhole), 0u);
    EXPECT_TRUE(Audible(second));

    // While one song's load lives, the other loads its own samples, and a
    // whole load is whole.
    const Timeline held = Read(drums);
    std::string error;
    auto living = FluidSynth::Create(seq_test::TestSoundFont(), error, &held);
    ASSERT_TRUE(living) << error;
    EXPECT_GT(living->RangedBytes(), 0u);
    std::uint64_t bytes = 0;
    EXPECT_EQ(Differing(Render(StringsFile(false), true, &bytes), firstWhole), 0u);
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(Differing(Render(StringsFile(false), false), firstWhole), 0u);
}

// A MIDI tuning message moves the keys by which the synthesizer picks zones:
// such a song gets the whole font.
TEST_F(SampleRangesTest, ASongThatRetunesKeysGetsNoRanges) {
    Timeline song = Read(StringsFile(false));
    EXPECT_TRUE(FindSampleRanges(seq_test::TestSoundFont(), song));
    // Single note tuning change, real time: key 60 sounds as 72.
    const std::vector<std::uint8_t> tuning = {0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 60, 72, 0x00, 0x00};
    song.sysex.push_back(
        {static_cast<std::uint32_t>(song.sysexBytes.size()), static_cast<std::uint32_t>(tuning.size())});
    song.sysexBytes.insert(song.sysexBytes.end(), tuning.begin(), tuning.end());
    song.events.insert(song.events.begin(), MidiEvent{0, kSysexStatus, 0, 0, 0});
    EXPECT_FALSE(FindSampleRanges(seq_test::TestSoundFont(), song));
}

TEST_F(SampleRangesTest, FontsTheReaderCannotFollowGiveNoRanges) {
    const Timeline song = Read(StringsFile(false));
    std::ifstream in(seq_test::TestSoundFont(), std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(font.size(), 1000u);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", font.substr(0, font.size() - 500)},
        {"DLS", std::string("RIFF\x04\x00\x00\x00"
                            "DLS ",
                            12)},
        {"empty", ""},
        {"sample data only", font.substr(0, 12) + std::string("LIST\x04\x00\x00\x00sdta", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.path() + "/font.sf2";
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_FALSE(FindSampleRanges(path, song));
    }
}

}  // namespace
