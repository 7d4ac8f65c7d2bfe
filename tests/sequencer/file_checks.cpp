/*
 * Gives the sequencer tests their measurements of recorded audio, and probes for the outside tools
 * some of them need. ReadWav turns a file into a Wav, and the measuring functions then work on its
 * interleaved samples, converting between milliseconds, frames and sample indexes by its rate and
 * channel count. CompareLoudness builds on LoudnessWindows, so two recordings are judged by
 * loudness over time and not sample by sample. The song length comes from a Python child process.
 */
#include "sequencer/file_checks.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/test_support.h"

namespace seq_test {

namespace {

using test_support::CommandResult;
using test_support::RunCommand;

// Starts at the highest byte and shifts down, so the bytes 44 AC give 0xAC44 = 44100.
std::uint32_t Le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::string TestSoundFont() {
    // A variable that is set but empty counts as unset.
    const char* path = std::getenv("KELVORIX_TEST_SOUNDFONT");
    return path && *path ? path : "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

bool HaveTestSoundFont() { return ::access(TestSoundFont().c_str(), R_OK) == 0; }

bool HaveMido() {
    if (::access("/usr/bin/python3", X_OK) != 0) return false;
    // The import itself is tried, since Python may be installed without the module.
    CommandResult r = RunCommand({"/usr/bin/python3", "-c", "import mido"});
    return r.finished && r.exitCode == 0;
}

double MidoLengthMs(const std::string& path) {
    // The path travels as an argument, so it needs no quoting inside the script; repr keeps the
    // full precision for strtod.
    CommandResult r = RunCommand(
        {"/usr/bin/python3", "-c", "import sys, mido; print(repr(mido.MidiFile(sys.argv[1]).length * 1000))", path});
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.out;
    return std::strtod(r.out.c_str(), nullptr);
}

bool ReadWav(const std::string& path, Wav& wav, std::string& why) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44) {
        why = "shorter than a header: " + std::to_string(bytes.size());
        return false;
    }
    const std::uint8_t* h = bytes.data();
    // Finding "data" at byte 36 admits only a 16-byte format chunk with nothing between it and the
    // samples.
    if (std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVEfmt ", 8) || std::memcmp(h + 36, "data", 4)) {
        why = "not a plain WAV header";
        return false;
    }
    const std::uint32_t riff = Le(h + 4, 4), data = Le(h + 40, 4);
    if (Le(h + 20, 2) != 1 || Le(h + 34, 2) != 16) {
        why = "not 16-bit PCM";
        return false;
    }
    // The RIFF size leaves out its own first 8 bytes: 4 bytes of samples need riff 40 and a file
    // of at least 48. Bytes after the samples are accepted.
    if (data + 44 > bytes.size() || riff != data + 36) {
        why = "sizes do not match: riff " + std::to_string(riff) + " data " + std::to_string(data) + " file " +
              std::to_string(bytes.size());
        return false;
    }
    wav.channels = static_cast<int>(Le(h + 22, 2));
    wav.rate = static_cast<int>(Le(h + 24, 4));
    wav.samples.resize(data / 2);
    if (!wav.samples.empty()) std::memcpy(wav.samples.data(), h + 44, wav.samples.size() * 2);
    return true;
}

int Peak(const Wav& wav, double fromMs, double toMs) {
    const std::size_t frames = wav.frames();
    auto at = [&](double ms) {
        double f = std::max(0.0, ms) * wav.rate / 1000.0;
        return std::min(frames, static_cast<std::size_t>(f));
    };
    int peak = 0;
    // The end frame is excluded, and an empty range gives 0. In stereo at 44100 Hz, 10 ms is frame
    // 441, so sample 882.
    for (std::size_t i = at(fromMs) * static_cast<std::size_t>(wav.channels);
         i < at(toMs) * static_cast<std::size_t>(wav.channels); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(wav.samples[i])));
    return peak;
}

double FirstSoundMs(const Wav& wav, int threshold, double fromMs) {
    const std::size_t ch = static_cast<std::size_t>(wav.channels);
    for (std::size_t i = static_cast<std::size_t>(std::max(0.0, fromMs) * wav.rate / 1000.0) * ch;
         i < wav.samples.size(); ++i) {
        if (std::abs(static_cast<int>(wav.samples[i])) > threshold)
            return static_cast<double>(i / ch) * 1000.0 / wav.rate;
    }
    return -1;
}

}  // namespace seq_test

namespace seq_test {

std::vector<double> LoudnessWindows(const Wav& wav, double windowMs) {
    std::vector<double> db;
    const std::size_t ch = static_cast<std::size_t>(wav.channels);
    const auto frames = static_cast<std::size_t>(windowMs * wav.rate / 1000.0);
    if (ch == 0 || frames == 0) return db;
    // A last window that is not full is dropped.
    for (std::size_t start = 0; start + frames <= wav.frames(); start += frames) {
        double sum = 0;
        for (std::size_t i = start * ch; i < (start + frames) * ch; ++i) {
            const double s = wav.samples[i] / 32768.0;
            sum += s * s;
        }
        const double rms = std::sqrt(sum / static_cast<double>(frames * ch));
        // The cut-off at 1e-6 is exactly -120 dB, which also keeps log10 away from zero.
        db.push_back(rms > 1e-6 ? 20 * std::log10(rms) : -120.0);
    }
    return db;
}

LoudnessComparison CompareLoudness(const Wav& a, const Wav& b, double windowMs, double limitDb, double floorDb) {
    const std::vector<double> la = LoudnessWindows(a, windowMs), lb = LoudnessWindows(b, windowMs);
    LoudnessComparison c;
    c.windows = std::min(la.size(), lb.size());
    for (std::size_t i = 0; i < c.windows; ++i) {
        if (la[i] < floorDb && lb[i] < floorDb) continue;
        // Raising both to the floor measures only the audible part: with a floor of -60, -120
        // against -58 differs by 2 dB, not 62.
        const double d = std::abs(std::max(la[i], floorDb) - std::max(lb[i], floorDb));
        // Taken before the limit is checked, so worstDb also reports differences within it.
        c.worstDb = std::max(c.worstDb, d);
        if (d <= limitDb) continue;
        if (c.differing++ == 0) c.firstDifferingMs = static_cast<double>(i) * windowMs;
    }
    return c;
}

}  // namespace seq_test
