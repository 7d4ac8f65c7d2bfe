// Helpers of the sequencer's tests that read files back: WAV recordings, and
// the song length that python3-mido finds in a MIDI file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace seq_test {

// The SoundFont the tests play with: KELVORIX_TEST_SOUNDFONT, else TimGM6mb.
std::string TestSoundFont();
bool HaveTestSoundFont();

bool HaveMido();
// The song length python3-mido reads; fails the test when it cannot.
double MidoLengthMs(const std::string& path);

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};
// Reads a 16-bit PCM WAV whose header sizes match the file; `why` tells what is wrong.
bool ReadWav(const std::string& path, Wav& wav, std::string& why);
// The largest absolute sample between two times (clamped to the file).
int Peak(const Wav& wav, double fromMs, double toMs);
// The time of the first sample above `threshold` at or after `fromMs`; negative when none.
double FirstSoundMs(const Wav& wav, int threshold, double fromMs = 0);

}  // namespace seq_test

namespace seq_test {

// The loudness of each `windowMs` window of a recording (both channels), in
// dB against full scale; a silent window gives -120.
std::vector<double> LoudnessWindows(const Wav& wav, double windowMs);

// Two recordings of the same music, window by window.
struct LoudnessComparison {
    std::size_t windows = 0;  // compared: those of the shorter recording
    std::size_t differing = 0;
    double firstDifferingMs = -1;  // the start of the first differing window
    double worstDb = 0;            // the largest difference of all
};
// Windows that differ by more than `limitDb`; windows quieter than
// `floorDb` in both recordings count as equal (silence, the end of a tail).
LoudnessComparison CompareLoudness(const Wav& a, const Wav& b, double windowMs, double limitDb, double floorDb);

}  // namespace seq_test
