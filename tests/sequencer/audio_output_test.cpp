// The pieces of the audio outputs that need no sound: the setting, the
// real-time pacing, and the WAV writer.
#include "platform/sequencer/audio_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/sequencer/wav_writer.h"
#include "sequencer/file_checks.h"
#include "support/test_support.h"

namespace {

using namespace platform::sequencer;
using Kind = AudioSetting::Kind;
using test_support::TempFolder;

// Names match whole and case-sensitively: "Pulseaudio" is not the known name, so like "alsa" it
// becomes a Driver whose value is the text as given. An unset variable and an empty one both mean
// Default. "file:" with nothing after it still parses as File with an empty path; refusing that
// path is left to NewWavFileOutput.
TEST(AudioSettingTest, NamesAnOutput) {
    struct Case {
        const char* text;
        Kind kind;
        std::string value;
    } cases[] = {
        {nullptr, Kind::Default, ""},
        {"", Kind::Default, ""},
        {"pulseaudio", Kind::Pulse, ""},
        {"null", Kind::Null, ""},
        {"file:/tmp/out.wav", Kind::File, "/tmp/out.wav"},
        {"file:", Kind::File, ""},
        {"file:relative/x.wav", Kind::File, "relative/x.wav"},
        {"alsa", Kind::Driver, "alsa"},
        {"jack", Kind::Driver, "jack"},
        {"Pulseaudio", Kind::Driver, "Pulseaudio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        AudioSetting s = ParseAudioSetting(c.text);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.value, c.value);
    }
}

// The pacer turns a count of frames, 44100 to the second, into the time the next block is due:
// 22050 more frames add exactly half a second.
TEST(PacerTest, BlocksFallDueInRealTimeEvenAfterDays) {
    Pacer pacer;
    const auto t0 = Pacer::Clock::now();
    pacer.Start(t0);
    EXPECT_EQ(pacer.Due(), t0);
    pacer.Advance(44100);
    EXPECT_EQ(pacer.Due() - t0, std::chrono::seconds(1));
    pacer.Advance(22050);
    EXPECT_EQ(pacer.Due() - t0, std::chrono::milliseconds(1500));
    // A hundred days of frames, an hour at a time.
    for (int i = 0; i < 100 * 24; ++i) pacer.Advance(44100 * 3600);
    // By now 381,024,066,150 frames have been advanced. That count is past 32 bits, and multiplied
    // by a billion for nanoseconds it would be past 64 bits too. The cast truncates, so a due time
    // even slightly short of the exact one reads as a millisecond less.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(pacer.Due() - t0).count(),
              100LL * 86400 * 1000 + 1500);
    // Far behind: it starts again from now instead of racing ahead.
    Pacer late;
    late.Start(t0);
    late.CatchUp(t0 + std::chrono::seconds(5));
    EXPECT_EQ(late.Due(), t0 + std::chrono::seconds(5));
}

TEST(WavWriterTest, HeaderIsValidAfterEveryBlockAndAtClose) {
    TempFolder dir;
    const std::string path = dir.path() + "/out.wav";
    WavWriter w;
    ASSERT_TRUE(w.Open(path, 44100, 2));
    seq_test::Wav wav;
    std::string why;
    ASSERT_TRUE(seq_test::ReadWav(path, wav, why)) << why;
    EXPECT_EQ(wav.frames(), 0u);
    // 2000 interleaved samples, which are 1000 stereo frames; Append counts samples, while the
    // reader's frames() counts pairs.
    std::vector<std::int16_t> block(2 * 1000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(i);
    for (int i = 1; i <= 3; ++i) {
        w.Append(block.data(), block.size());
        // The file is read while the writer still has it open, so both the samples and the sizes
        // in the header must have reached the file by the time Append returns.
        ASSERT_TRUE(seq_test::ReadWav(path, wav, why)) << why;
        EXPECT_EQ(wav.frames(), 1000u * static_cast<unsigned>(i));
    }
    w.Close();
    // A second Close must leave the finished file as it is.
    w.Close();
    ASSERT_TRUE(seq_test::ReadWav(path, wav, why)) << why;
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.samples[1999], 1999);
}

TEST(WavWriterTest, FilesThatCannotBeWritten) {
    TempFolder dir;
    WavWriter w;
    // Open creates no folders on the way to the file.
    EXPECT_FALSE(w.Open(dir.path() + "/missing/out.wav", 44100, 2));
    EXPECT_FALSE(w.Open("/dev/full", 44100, 2));  // the header itself cannot be written
    EXPECT_EQ(NewWavFileOutput(""), nullptr);
    EXPECT_EQ(NewWavFileOutput(dir.path()), nullptr);
}

TEST(WavFileOutputTest, AVolumeScalesEachSideAsTheSoundServerWould) {
    // The server's gain is the cube of the volume's share of full (0x10000).
    auto cube = [](std::uint32_t v) {
        const double share = v / 65536.0;
        return share * share * share;
    };
    struct Case {
        const char* name;
        std::optional<platform::sequencer::StereoVolume> volume;
        double left, right;  // expected gains
    } cases[] = {
        {"none", std::nullopt, 1.0, 1.0},
        {"full", platform::sequencer::StereoVolume{65536, 65536}, 1.0, 1.0},
        {"MIDI 50", platform::sequencer::StereoVolume{32641, 32641}, cube(32641), cube(32641)},
        {"left only", platform::sequencer::StereoVolume{65536, 0}, 1.0, 0.0},
        {"sides apart", platform::sequencer::StereoVolume{13056, 52224}, cube(13056), cube(52224)},
    };
    // Left and right alternate. The pairs hold both ends of the 16-bit range, which must pass
    // unchanged at full volume, and values so small that a low gain rounds them to zero.
    const std::vector<std::int16_t> block = {32767, -32768, 1000, -1000, 1, -1, 0, 0, 12345, -23456};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.path() + "/out.wav";
        {
            // The scope destroys the output before the file is read back. Write takes frames,
            // hence half the number of samples.
            auto out = NewWavFileOutput(path, c.volume);
            ASSERT_NE(out, nullptr);
            out->Write(block.data(), static_cast<int>(block.size() / 2));
        }
        seq_test::Wav wav;
        std::string why;
        ASSERT_TRUE(seq_test::ReadWav(path, wav, why)) << why;
        ASSERT_EQ(wav.samples.size(), block.size());
        for (std::size_t i = 0; i < block.size(); ++i) {
            const double expected = block[i] * (i % 2 == 0 ? c.left : c.right);
            // Half a step of tolerance demands rounding to nearest. At volume 32641 the gain is
            // about 0.12355, so the sample 1000 becomes 123.55 and must be stored as 124; cutting
            // it to 123 would miss by 0.55.
            EXPECT_LE(std::abs(wav.samples[i] - expected), 0.5) << i;
        }
    }
}

}  // namespace
