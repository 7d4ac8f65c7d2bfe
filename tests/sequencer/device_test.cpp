// The sequencer device itself: FluidSynth with a small SoundFont, playing to
// a WAV file, to silence, or to a private sound server.
#include <alsa/asoundlib.h>
#include <fstream>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/named_fixtures.h"
#include "platform/linux/parts.h"
#include "sequencer/file_checks.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

namespace {

using platform::SequencerDevice;
using platform::linux_backend::NewFluidSequencer;
using seq_test::Wav;
using test_support::ScopedEnv;
using test_support::TempFolder;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSound = 700;  // a sample this loud is sound (notes peak near 1500 at the default gain)
constexpr int kQuiet = 200;  // and none louder than this is silence (a reverb tail fades below it)

void Sleep(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// Polls until the device stands at its end; false when it has not within the bound.
bool WaitForEnd(SequencerDevice& d, int boundMs, std::vector<std::int32_t>* positions = nullptr) {
    const auto deadline = Clock::now() + milliseconds(boundMs);
    while (Clock::now() < deadline) {
        std::int32_t p = d.Position();
        if (positions) positions->push_back(p);
        if (p == d.Length()) return true;
        Sleep(10);
    }
    return false;
}

// Polls until the position has reached `ms`; false when it has not within the bound.
bool WaitForPosition(SequencerDevice& d, std::int32_t ms, int boundMs) {
    const auto deadline = Clock::now() + milliseconds(boundMs);
    while (Clock::now() < deadline) {
        if (d.Position() >= ms) return true;
        Sleep(10);
    }
    return false;
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!seq_test::HaveTestSoundFont()) GTEST_SKIP() << "no SoundFont at " << seq_test::TestSoundFont();
        soundFont_.emplace("KELVORIX_SOUNDFONT", seq_test::TestSoundFont());
    }

    std::string Write(const std::string& name, const midi_fixtures::Bytes& bytes) {
        std::string path = dir_.path() + "/" + name;
        EXPECT_TRUE(midi_fixtures::WriteFile(path, bytes));
        return path;
    }

    std::unique_ptr<SequencerDevice> OpenOn(const std::string& audio, const std::string& file) {
        ScopedEnv env("KELVORIX_AUDIO", audio);
        auto device = NewFluidSequencer();
        std::string error;
        EXPECT_TRUE(device->Open(file, error)) << error;
        EXPECT_EQ(error, "");
        return device;
    }

    Wav ReadBack(const std::string& path) {
        Wav wav;
        std::string why;
        EXPECT_TRUE(seq_test::ReadWav(path, wav, why)) << why;
        EXPECT_EQ(wav.rate, 44100);
        EXPECT_EQ(wav.channels, 2);
        return wav;
    }

    TempFolder dir_;
    std::optional<ScopedEnv> soundFont_;
};

TEST_F(DeviceTest, FailedOpensSayWhyAndHoldNothing) {
    TempFolder emptyRuntime;
    const std::string tone = Write("tone.mid", midi_fixtures::ToneFile(500).Build());
    midi_fixtures::Bytes bytes;
    midi_fixtures::BrokenFile("not-midi", bytes);
    const std::string notMidi = Write("text.mid", bytes);
    midi_fixtures::BrokenFile("format2", bytes);
    const std::string format2 = Write("format2.mid", bytes);
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> audio, soundFont;
        std::string error;
    };
    std::vector<Case> cases = {
        {"missing file", dir_.path() + "/nothing.mid", "null", {}, "The specified file was not found"},
        {"not MIDI", notMidi, "null", {}, "The file is not a valid MIDI file"},
        {"format 2", format2, "null", {}, "Format 2 MIDI files are not supported"},
        {"audio file that cannot be made",
         tone,
         "file:" + dir_.path() + "/no/such/dir/out.wav",
         {},
         "The audio file " + dir_.path() + "/no/such/dir/out.wav could not be written"},
        {"unknown driver", tone, "nosuchdriver", {}, "No audio output could be opened (tried nosuchdriver)"},
    };
    // No sound server can be reached from here.
    ScopedEnv runtime("XDG_RUNTIME_DIR", emptyRuntime.path());
    ScopedEnv server("PULSE_SERVER", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv audio("KELVORIX_AUDIO", c.audio);
        std::optional<ScopedEnv> font;
        if (c.soundFont) font.emplace("KELVORIX_SOUNDFONT", *c.soundFont);
        auto device = NewFluidSequencer();
        std::string error;
        EXPECT_FALSE(device->Open(c.file, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(device->Length(), 0);
        device->Seek(100);
        device->Play();
        EXPECT_EQ(device->Position(), 0);
        device->Close();
    }
}

// Out of file descriptors: the open's error names the file and the system's reason.
TEST_F(DeviceTest, AFileThatTheSystemCannotOpenIsNamedWithTheReason) {
    const std::string tone = Write("tone.mid", midi_fixtures::ToneFile(500).Build());
    ScopedEnv audio("KELVORIX_AUDIO", "null");
    auto device = NewFluidSequencer();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Every descriptor below the new limit is taken.
    const int free = ::dup(0);
    ASSERT_GE(free, 0);
    ::close(free);
    rlimit low = limit;
    low.rlim_cur = static_cast<rlim_t>(free);
    std::string error;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool opened = device->Open(tone, error);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, "The file " + tone + " cannot be opened (Too many open files)");
}

// A SoundFont setting that names a file the synthesizer cannot load passes on
// to the usual places, with a word on standard error.
TEST_F(DeviceTest, ASoundFontThatCannotBeLoadedGivesWayToTheUsualOnes) {
    const std::string tone = Write("tone.mid", midi_fixtures::ToneFile(500).Build());
    std::string truncated;
    {
        std::ifstream whole(seq_test::TestSoundFont(), std::ios::binary);
        truncated.resize(100000);
        whole.read(truncated.data(), static_cast<std::streamsize>(truncated.size()));
        truncated.resize(static_cast<std::size_t>(whole.gcount()));
    }
    const struct {
        const char* name;
        std::string font, fault;
    } cases[] = {
        {"a folder", dir_.path(), "it is a folder"},
        {"empty", Write("empty.sf2", {}), "it is empty"},
        {"a MIDI file", tone, "it is not a SoundFont"},
        {"cut short", Write("cut.sf2", midi_fixtures::Bytes(truncated.begin(), truncated.end())), "it is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv font("KELVORIX_SOUNDFONT", c.font);
        testing::internal::CaptureStderr();
        auto device = NewFluidSequencer();
        std::string error;
        ScopedEnv audio("KELVORIX_AUDIO", std::string("null"));
        const bool opened = device->Open(tone, error);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened) << error;
        EXPECT_EQ(device->Length(), 500);
        EXPECT_NE(said.find("kelvorix: the SoundFont " + c.font + " (KELVORIX_SOUNDFONT) cannot be loaded (" + c.fault +
                            "); using /"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
        device->Close();
    }
}

// A SoundFont setting that names nothing passes on to the usual places.
TEST_F(DeviceTest, AMissingSoundFontGivesWayToTheUsualOnes) {
    ScopedEnv font("KELVORIX_SOUNDFONT", dir_.path() + "/nothing.sf2");
    auto device = OpenOn("null", Write("tone.mid", midi_fixtures::ToneFile(500).Build()));
    EXPECT_EQ(device->Length(), 500);
}

TEST_F(DeviceTest, OpenGivesTheLengthsAndStandsAtTheStart) {
    auto device = OpenOn("null", Write("tone.mid", midi_fixtures::ToneFile(1500).Build()));
    EXPECT_EQ(device->Length(), 1500);
    EXPECT_EQ(device->TrackLength(1), 1500);
    EXPECT_EQ(device->TrackLength(2), 1500);
    EXPECT_EQ(device->Position(), 0);
    Sleep(150);
    EXPECT_EQ(device->Position(), 0);  // nothing moves before Play
    device->Seek(700);
    EXPECT_EQ(device->Position(), 700);
    device->Seek(99999);
    EXPECT_EQ(device->Position(), 1500);
}

TEST_F(DeviceTest, PlayRunsInRealTimeAndStopsAtTheEnd) {
    auto device = OpenOn("null", Write("tone.mid", midi_fixtures::ToneFile(600).Build()));
    const auto start = Clock::now();
    device->Play();
    std::vector<std::int32_t> positions;
    ASSERT_TRUE(WaitForEnd(*device, 5000, &positions));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GE(took, 450) << "the song went by faster than real time";
    // The first readings lie inside the song, not at its end.
    EXPECT_LT(positions.front(), 600);
    Sleep(200);
    EXPECT_EQ(device->Position(), 600);
    // Playing at the end stays there; from a seek it plays again.
    device->Play();
    Sleep(100);
    EXPECT_EQ(device->Position(), 600);
    device->Seek(300);
    device->Play();
    Sleep(100);
    EXPECT_GT(device->Position(), 300);
    EXPECT_TRUE(WaitForEnd(*device, 3000));
}

// The file begins with the play: what the output does while the player
// prepares (250 ms here) is not in it, and its first sample is the music at
// the position asked.
TEST_F(DeviceTest, RecordingHasSoundWhereNotesAreAndSilenceElsewhere) {
    const std::string wavPath = dir_.path() + "/beeps.wav";
    auto device = OpenOn("file:" + wavPath, Write("beeps.mid", midi_fixtures::BeepsFile(1200, 300).Build()));
    device->Seek(0);
    Sleep(250);
    const auto played = Clock::now();
    device->Play();
    ASSERT_TRUE(WaitForEnd(*device, 5000));
    Sleep(400);
    device->Close();
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - played).count();

    Wav wav = ReadBack(wavPath);
    const double lengthMs = static_cast<double>(wav.frames()) * 1000.0 / 44100.0;
    // In real time: never ahead of the clock by more than the block being
    // written, and the silence after the song's end (1200 ms) is written too
    // while the player waits. A loaded machine may leave it behind the clock.
    EXPECT_LE(lengthMs, wallMs + 50) << "no faster than real time";
    EXPECT_GT(lengthMs, 1300) << "silence goes on in real time after the end";
    EXPECT_LT(seq_test::FirstSoundMs(wav, 1), 1.0) << "the first beep begins the file";
    const double start = seq_test::FirstSoundMs(wav, kSound);
    ASSERT_GE(start, 0);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const double beep = start + 300.0 * k;
        EXPECT_GT(seq_test::Peak(wav, beep + 5, beep + 90), kSound);
        EXPECT_LT(seq_test::Peak(wav, beep + 200, beep + 295), kQuiet);
        EXPECT_NEAR(seq_test::FirstSoundMs(wav, kSound, beep - 5), beep, 3.0) << "beeps every 300 ms";
    }
    EXPECT_LT(seq_test::Peak(wav, start + 1100, lengthMs), kQuiet) << "nothing after the end";
}

// A play from a later position: the beep there begins the file, to the millisecond.
TEST_F(DeviceTest, ARecordingFromASeekBeginsWithTheMusicThere) {
    const std::string wavPath = dir_.path() + "/from.wav";
    auto device = OpenOn("file:" + wavPath, Write("beeps.mid", midi_fixtures::BeepsFile(1200, 300).Build()));
    device->Seek(150);  // an earlier cue is dropped
    Sleep(100);
    device->Seek(600);
    Sleep(100);
    EXPECT_EQ(device->Position(), 600);
    device->Play();
    ASSERT_TRUE(WaitForEnd(*device, 5000));
    device->Close();
    Wav wav = ReadBack(wavPath);
    EXPECT_LT(seq_test::FirstSoundMs(wav, 1), 1.0);
    EXPECT_NEAR(seq_test::FirstSoundMs(wav, kSound), 0, 10);
    EXPECT_NEAR(seq_test::FirstSoundMs(wav, kSound, 150), 300, 10) << "the beep at 900 ms";
}

// Once the player has said that it owns the music and then says nothing for
// a while (its process was stopped), the audio holds, silent, and a close
// meanwhile plays nothing more; its word lets the music go on.
TEST_F(DeviceTest, TheAudioHoldsWhileThePlayerIsSilent) {
    for (const bool closeWhileHeld : {false, true}) {
        SCOPED_TRACE(closeWhileHeld ? "closed while held" : "word again");
        const std::string wavPath = dir_.path() + "/held.wav";
        auto device = OpenOn("file:" + wavPath, Write("tone.mid", midi_fixtures::ToneFile(20000).Build()));
        device->Play();
        for (int i = 0; i < 5; ++i) {
            device->KeepSounding();
            Sleep(100);
        }
        const std::int32_t atLastWord = device->Position();
        Sleep(1500);
        const std::int32_t held = device->Position();
        EXPECT_LT(held - atLastWord, 500 + 200) << "the audio went on without the player's word";
        Sleep(300);
        EXPECT_EQ(device->Position(), held);
        if (!closeWhileHeld) {
            device->KeepSounding();
            Sleep(300);
            EXPECT_GT(device->Position(), held + 150) << "the word did not let the music go on";
        }
        const std::int32_t before = device->Position();
        const auto closing = Clock::now();
        device->Close();
        EXPECT_LT(Clock::now() - closing, milliseconds(1500));  // a bound against hanging, with room for load
        Wav wav = ReadBack(wavPath);
        const double lengthMs = static_cast<double>(wav.frames()) * 1000.0 / 44100.0;
        if (closeWhileHeld)
            EXPECT_LT(lengthMs, before + 1.0) << "the close sounded after the hold";
        else
            EXPECT_GT(lengthMs, before + 20.0) << "no fade at the close";
    }
}

TEST_F(DeviceTest, SeekSilencesTheSoundingNoteAndNotesAreNotChased) {
    const std::string wavPath = dir_.path() + "/seek.wav";
    auto device = OpenOn("file:" + wavPath, Write("tone.mid", midi_fixtures::ToneFile(5000).Build()));
    device->Play();
    Sleep(600);
    const std::int32_t before = device->Position();
    EXPECT_GT(before, 300);
    EXPECT_LT(before, 1000);
    device->Seek(2000);
    EXPECT_EQ(device->Position(), 2000);
    Sleep(300);
    EXPECT_EQ(device->Position(), 2000);
    // Playing on from the middle of the held note: it began before, so it stays silent.
    device->Play();
    Sleep(300);
    EXPECT_GT(device->Position(), 2000);
    device->Close();

    Wav wav = ReadBack(wavPath);
    const double start = seq_test::FirstSoundMs(wav, kSound);
    ASSERT_GE(start, 0);
    const double lengthMs = static_cast<double>(wav.frames()) * 1000.0 / 44100.0;
    EXPECT_GT(seq_test::Peak(wav, start + 50, start + 300), kSound);
    EXPECT_LT(seq_test::Peak(wav, lengthMs - 500, lengthMs), kQuiet) << "a note kept sounding after the seek";
}

TEST_F(DeviceTest, CloseFadesAHeldNoteOutOver30MsInsteadOfCuttingIt) {
    const std::string wavPath = dir_.path() + "/close.wav";
    auto device = OpenOn("file:" + wavPath, Write("tone.mid", midi_fixtures::ToneFile(5000).Build()));
    device->Play();
    ASSERT_TRUE(WaitForPosition(*device, 600, 3000));
    device->Close();

    Wav wav = ReadBack(wavPath);
    const double lengthMs = static_cast<double>(wav.frames()) * 1000.0 / 44100.0;
    ASSERT_GT(lengthMs, 600);
    // Full sound up to the fade, then a ramp down over its 30 ms, the last
    // of it silent: no cut in the middle of the note.
    EXPECT_GT(seq_test::Peak(wav, lengthMs - 80, lengthMs - 40), kSound);
    const int early = seq_test::Peak(wav, lengthMs - 30, lengthMs - 25);
    const int late = seq_test::Peak(wav, lengthMs - 10, lengthMs - 5);
    EXPECT_GT(early, late);
    EXPECT_GT(early, kQuiet);
    EXPECT_LT(seq_test::Peak(wav, lengthMs - 1, lengthMs), kQuiet / 4);
}

TEST_F(DeviceTest, RecordingIsAValidWavWhileItGrows) {
    const std::string wavPath = dir_.path() + "/growing.wav";
    auto device = OpenOn("file:" + wavPath, Write("tone.mid", midi_fixtures::ToneFile(2000).Build()));
    device->Play();
    std::size_t last = 0;
    for (int i = 0; i < 4; ++i) {
        Sleep(150);
        Wav wav;
        std::string why;
        ASSERT_TRUE(seq_test::ReadWav(wavPath, wav, why)) << why;
        EXPECT_GT(wav.frames(), last);
        last = wav.frames();
    }
}

TEST_F(DeviceTest, CloseIsIdempotentAndTheDeviceOpensAgain) {
    const std::string tone = Write("tone.mid", midi_fixtures::ToneFile(3000).Build());
    const std::string demo = Write("demo.mid", midi_fixtures::DemoFile().Build());
    auto device = OpenOn("null", tone);
    device->Play();
    Sleep(100);
    device->Close();
    device->Close();
    EXPECT_EQ(device->Length(), 0);
    EXPECT_EQ(device->Position(), 0);
    {
        ScopedEnv audio("KELVORIX_AUDIO", "null");
        std::string error;
        ASSERT_TRUE(device->Open(demo, error)) << error;
        // Opening again while open replaces the song.
        ASSERT_TRUE(device->Open(tone, error)) << error;
    }
    EXPECT_EQ(device->Length(), 3000);
    device->Play();
    Sleep(100);
    device.reset();  // the destructor closes a playing device
}

TEST_F(DeviceTest, TheDemoTunePlaysWithSound) {
    const std::string wavPath = dir_.path() + "/demo.wav";
    auto device = OpenOn("file:" + wavPath, Write("demo.mid", midi_fixtures::DemoFile().Build()));
    EXPECT_EQ(device->Length(), midi_fixtures::DemoLengthMs());
    // The lift after bar 8, reached by a seek: programs and controllers are chased there.
    device->Seek(20000);
    device->Play();
    Sleep(700);
    device->Close();
    Wav wav = ReadBack(wavPath);
    EXPECT_GT(seq_test::Peak(wav, 0, 1000), kSound);
}

// FluidSynth's own drivers call the device back for audio. ALSA's null
// device, named the default by a configuration in a home folder of our own,
// takes audio as fast as it comes, so the song runs through at once.
TEST_F(DeviceTest, FluidSynthDriversAreFedThroughTheCallback) {
    TempFolder home;
    const std::string config = "pcm.!default { type null }\n";
    ASSERT_TRUE(
        midi_fixtures::WriteFile(home.path() + "/.asoundrc", midi_fixtures::Bytes(config.begin(), config.end())));
    ScopedEnv homeEnv("HOME", home.path());
    // ALSA keeps the configuration it read once per process: make it read ours.
    snd_config_update_free_global();
    // No sound server either: the default falls back to ALSA.
    TempFolder emptyRuntime;
    ScopedEnv runtime("XDG_RUNTIME_DIR", emptyRuntime.path());
    ScopedEnv server("PULSE_SERVER", std::nullopt);
    const std::string tone = Write("tone.mid", midi_fixtures::ToneFile(1500).Build());
    for (std::optional<std::string> audio : {std::optional<std::string>("alsa"), std::optional<std::string>()}) {
        SCOPED_TRACE(audio.value_or("default"));
        ScopedEnv env("KELVORIX_AUDIO", audio);
        auto device = NewFluidSequencer();
        std::string error;
        ASSERT_TRUE(device->Open(tone, error)) << error;
        device->Play();
        EXPECT_TRUE(WaitForEnd(*device, 5000));
        device->Seek(500);
        EXPECT_EQ(device->Position(), 500);
        device->Play();
        EXPECT_TRUE(WaitForEnd(*device, 5000));
        device->Close();
    }
}

// ---------------------------------------------------------------- sound server

class PulseDeviceTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (IsSkipped()) return;
        if (!test_support::HavePulseaudio()) GTEST_SKIP() << "pulseaudio is not installed";
        pulse_.emplace();
        ASSERT_TRUE(pulse_->running()) << "the private sound server did not start";
    }

    // Our stream once it shows; with no properties when it never does.
    test_support::SinkInput WaitForStream() {
        const auto deadline = Clock::now() + milliseconds(5000);
        while (Clock::now() < deadline) {
            auto streams = pulse_->SinkInputs();
            if (!streams.empty()) return streams.front();
            Sleep(50);
        }
        return {};
    }

    std::optional<test_support::PrivatePulse> pulse_;
};

// Whether a property, written as pactl prints it (key = "value"), starts with `prefix`.
bool HasProperty(const std::map<std::string, std::string>& props, const std::string& prefix) {
    return std::any_of(props.begin(), props.end(),
                       [&](const auto& p) { return (p.first + " = \"" + p.second + "\"").rfind(prefix, 0) == 0; });
}

TEST_F(PulseDeviceTest, TheStreamIsKnownByTheApplicationNameOnly) {
    for (std::optional<std::string> audio : {std::optional<std::string>("pulseaudio"), std::optional<std::string>()}) {
        SCOPED_TRACE(audio.value_or("default"));
        ScopedEnv env("KELVORIX_AUDIO", audio);
        auto device = NewFluidSequencer();
        std::string error;
        ASSERT_TRUE(device->Open(Write("tone.mid", midi_fixtures::ToneFile(3000).Build()), error)) << error;
        device->Play();
        const auto stream = WaitForStream();
        const auto& props = stream.properties;
        ASSERT_FALSE(props.empty()) << "no stream on the server";
        EXPECT_TRUE(HasProperty(props, "application.name = \"Kelvorix\""));
        EXPECT_TRUE(HasProperty(props, "media.name = \"Kelvorix\""));
        EXPECT_FALSE(HasProperty(props, "media.role"));
        EXPECT_FALSE(HasProperty(props, "application.id"));
        // The server may take a moment to start; then the position follows it.
        EXPECT_TRUE(WaitForPosition(*device, 300, 5000));
        const std::int32_t p1 = device->Position();
        Sleep(300);
        EXPECT_GT(device->Position(), p1);
        device->Close();
        Sleep(100);
        EXPECT_TRUE(pulse_->SinkInputs().empty()) << "the stream outlived Close";
    }
}

// A seek before the first play cues: the stream waits corked, the position
// stays where the seek put it, and the play starts the stream at once.
TEST_F(PulseDeviceTest, ASeekBeforeTheFirstPlayCuesIntoACorkedStream) {
    ScopedEnv env("KELVORIX_AUDIO", "pulseaudio");
    auto device = NewFluidSequencer();
    std::string error;
    ASSERT_TRUE(device->Open(Write("tone.mid", midi_fixtures::ToneFile(5000).Build()), error)) << error;
    device->Seek(1000);
    ASSERT_FALSE(WaitForStream().properties.empty()) << "no stream on the server";
    Sleep(400);
    EXPECT_NE(pulse_->Pactl({"list", "sink-inputs"}).find("Corked: yes"), std::string::npos);
    EXPECT_EQ(device->Position(), 1000);
    device->Play();
    const auto deadline = Clock::now() + milliseconds(3000);
    while (Clock::now() < deadline && pulse_->Pactl({"list", "sink-inputs"}).find("Corked: no") == std::string::npos)
        Sleep(20);
    EXPECT_NE(pulse_->Pactl({"list", "sink-inputs"}).find("Corked: no"), std::string::npos);
    EXPECT_TRUE(WaitForPosition(*device, 1300, 5000));
    device->Close();
    EXPECT_TRUE(pulse_->SinkInputs().empty()) << "the stream outlived Close";
}

// The server remembers the music's volume by the application name and gives
// it to the next stream, which brings no volume of its own.
TEST_F(PulseDeviceTest, TheNextStreamGetsTheRememberedVolume) {
    ScopedEnv env("KELVORIX_AUDIO", "pulseaudio");
    const std::string tone = Write("tone.mid", midi_fixtures::ToneFile(3000).Build());
    auto device = NewFluidSequencer();
    std::string error;
    ASSERT_TRUE(device->Open(tone, error)) << error;
    auto first = WaitForStream();
    ASSERT_FALSE(first.properties.empty());
    EXPECT_EQ(first.volumeText.find("30%"), std::string::npos);
    auto set = test_support::RunCommand({"pactl", "set-sink-input-volume", std::to_string(first.index), "30%"});
    ASSERT_TRUE(set.finished && set.exitCode == 0);
    device->Close();
    ASSERT_TRUE(device->Open(tone, error)) << error;
    auto second = WaitForStream();
    EXPECT_NE(second.index, first.index);
    EXPECT_NE(second.volumeText.find("30%"), std::string::npos) << second.volumeText;
}

TEST_F(PulseDeviceTest, PositionGoesOnWhenTheServerVanishes) {
    ScopedEnv env("KELVORIX_AUDIO", "pulseaudio");
    auto device = NewFluidSequencer();
    std::string error;
    ASSERT_TRUE(device->Open(Write("tone.mid", midi_fixtures::ToneFile(3000).Build()), error)) << error;
    device->Play();
    ASSERT_FALSE(WaitForStream().properties.empty());
    ASSERT_TRUE(WaitForPosition(*device, 200, 5000));
    pulse_->Kill();
    Sleep(300);
    const std::int32_t p1 = device->Position();
    Sleep(500);
    const std::int32_t p2 = device->Position();
    EXPECT_GT(p2, p1 + 250) << "the position stopped with the server";
    device->Close();
}

// Whether `text` holds `line` as one of its lines, and how often.
int LinesLike(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

// Our stream, once the server lists it; false when it does not within the bound.
bool WaitForStreamOn(test_support::PrivatePulse& pulse, int boundMs) {
    const auto deadline = Clock::now() + milliseconds(boundMs);
    while (Clock::now() < deadline) {
        if (!pulse.SinkInputs().empty()) return true;
        Sleep(50);
    }
    return false;
}

// A server that goes away and comes back: the music's stream is back within
// a few hundred milliseconds, the position has gone on in real time
// meanwhile, and each change is said once.
TEST_F(PulseDeviceTest, TheStreamComesBackWhenTheServerDoes) {
    for (std::optional<std::string> audio : {std::optional<std::string>("pulseaudio"), std::optional<std::string>()}) {
        SCOPED_TRACE(audio.value_or("default"));
        ScopedEnv env("KELVORIX_AUDIO", audio);
        auto device = NewFluidSequencer();
        std::string error;
        ASSERT_TRUE(device->Open(Write("tone.mid", midi_fixtures::ToneFile(30000).Build()), error)) << error;
        device->Play();
        ASSERT_TRUE(WaitForStreamOn(*pulse_, 5000));
        ASSERT_TRUE(WaitForPosition(*device, 200, 5000));
        testing::internal::CaptureStderr();
        pulse_->Kill();
        const auto killed = Clock::now();
        const std::int32_t atKill = device->Position();
        Sleep(2600);  // longer than the 2 s after which the absence is said
        pulse_->Start();
        ASSERT_TRUE(pulse_->running());
        const bool back = WaitForStreamOn(*pulse_, 3000);
        Sleep(300);
        const double away = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
        const std::int32_t now = device->Position();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(back) << "no stream after the server came back; said: " << said;
        EXPECT_NEAR(now - atKill, away, 800) << "the music did not go on in real time";
        EXPECT_EQ(LinesLike(said, "the sound server went away"), 1) << said;
        EXPECT_EQ(LinesLike(said, "still no sound server after 2 s"), 1) << said;
        EXPECT_EQ(LinesLike(said, "the sound server is back"), 1) << said;
        EXPECT_EQ(LinesLike(said, "\n"), 3) << said;
        device->Close();
        Sleep(100);
        EXPECT_TRUE(pulse_->SinkInputs().empty()) << "the stream outlived Close";
    }
}

// No server at the start: the open succeeds, says so once, and the music's
// stream comes once a server does.
TEST_F(PulseDeviceTest, AServerThatComesAfterTheStartGetsTheMusic) {
    for (std::optional<std::string> audio : {std::optional<std::string>("pulseaudio"), std::optional<std::string>()}) {
        SCOPED_TRACE(audio.value_or("default"));
        ScopedEnv env("KELVORIX_AUDIO", audio);
        pulse_->Kill();
        testing::internal::CaptureStderr();
        auto device = NewFluidSequencer();
        std::string error;
        const bool opened = device->Open(Write("tone.mid", midi_fixtures::ToneFile(30000).Build()), error);
        device->Seek(0);
        device->Play();
        Sleep(1000);
        pulse_->Start();
        ASSERT_TRUE(pulse_->running());
        const bool came = WaitForStreamOn(*pulse_, 3000);
        Sleep(300);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened) << error;
        EXPECT_TRUE(came) << said;
        EXPECT_GT(device->Position(), 1000) << "time stood while no server answered";
        EXPECT_EQ(LinesLike(said, "the sound server does not answer"), 1) << said;
        EXPECT_EQ(LinesLike(said, "the sound server is back"), 1) << said;
        device->Close();
    }
}

TEST_F(PulseDeviceTest, AServerThatStopsAnsweringBoundsOpenAndPlaying) {
    ScopedEnv env("KELVORIX_AUDIO", "pulseaudio");
    const std::string tone = Write("tone.mid", midi_fixtures::ToneFile(5000).Build());
    {
        // Stopped while playing: time goes on, and Close does not wait for the server.
        auto device = NewFluidSequencer();
        std::string error;
        ASSERT_TRUE(device->Open(tone, error)) << error;
        device->Play();
        ASSERT_FALSE(WaitForStream().properties.empty());
        ASSERT_TRUE(WaitForPosition(*device, 200, 5000));
        ::kill(pulse_->pid(), SIGSTOP);
        Sleep(3500);
        const std::int32_t p1 = device->Position();
        Sleep(500);
        EXPECT_GT(device->Position(), p1 + 250) << "the position waits for a stopped server";
        device->Close();
    }
    // Stopped before the open: the open gives up on it in about two seconds,
    // and plays on in silence while it looks for the server again.
    auto device = NewFluidSequencer();
    std::string error;
    const auto start = Clock::now();
    EXPECT_TRUE(device->Open(tone, error)) << error;
    EXPECT_LT(Clock::now() - start, milliseconds(8000));  // a bound against hanging, with room for load
    device->Play();
    Sleep(1000);
    EXPECT_GT(device->Position(), 500);
    const auto closing = Clock::now();
    device->Close();
    EXPECT_LT(Clock::now() - closing, milliseconds(3000));  // a bound against hanging, with room for load
    ::kill(pulse_->pid(), SIGCONT);
}

}  // namespace
