// How the synthesizer's loader (FluidSynth's own) reads a SoundFont: where
// the parts of the file lie and what its preset, instrument and sample tables
// hold, with the loader's own rules, so that a file is refused here exactly
// when the loader would refuse it, and read here as the loader reads it.
//
// The loader reads from the start of the RIFF chunk, which must end where the
// file does: the lists INFO, sdta and pdta one right after another (whatever
// follows them is never read), the samples in sdta's first chunk, and the
// nine tables of pdta in their order. The bag and generator indices of the
// tables count only by their differences: the first preset's zones are the
// first records of pbag whatever index it names, and so on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::sequencer {

// Reads `length` bytes at `offset` of the file into `out`; false when the
// file does not hold them all.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t length)>;

struct SoundFontLayout {
    int versionMajor = 0, versionMinor = 0;  // 0.0 without an ifil chunk
    std::uint64_t samplesAt = 0;             // the data of the smpl chunk, when there is one
    std::uint64_t sampleBytes = 0;
    bool extraSampleChunk = false;  // sdta holds more after smpl (24-bit samples, ...)
    struct Table {
        std::uint64_t at = 0, size = 0;
    };
    std::array<Table, 9> tables;  // phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr
};

// A preset or instrument zone as the loader keeps it: its key and velocity
// ranges (full when the zone sets none where they count) and the instrument
// or sample it plays, or -1 for the global zone, which plays nothing.
struct SoundFontZone {
    int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
    int target = -1;
};

struct SoundFontPreset {
    int bank = 0, program = 0;
    std::vector<SoundFontZone> zones;
};

struct SoundFontSample {
    std::uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    std::uint16_t type = 0;
};

struct SoundFontTables {
    std::vector<SoundFontPreset> presets;
    std::vector<std::vector<SoundFontZone>> instruments;
    std::vector<SoundFontSample> samples;
};

// Tables larger than this are not read here (no real font comes near); the
// check then leaves the verdict on them to the loader.
constexpr std::uint64_t kMaxSoundFontTableBytes = std::uint64_t{64} << 20;

// The release of the loader whose rules apply. Releases from 2.6 on pass
// over INFO chunks of names they do not know, and over well-known ones
// longer than their limits, where earlier ones refuse the file.
struct LoaderVersion {
    int major = 2, minor = 3, micro = 1;
    bool PassesOverUnknownInfo() const { return major > 2 || (major == 2 && minor >= 6); }
};

struct SoundFontReading {
    std::string fault;        // why the loader refuses the file; empty when it loads it
    bool tablesRead = false;  // the tables are in `tables` (not when too large to read)
    SoundFontLayout layout;   // when there is no fault
    SoundFontTables tables;   // when there is no fault and tablesRead
};

// Reads the layout and the tables of a file of `fileSize` bytes through
// `read`; never the samples.
SoundFontReading ReadSoundFont(const ReadAt& read, std::uint64_t fileSize, const LoaderVersion& loader = {});

// Why a file of `fileSize` bytes read through `read` is no SoundFont that
// the loader loads ("it is cut short", ...), or empty text when it is one.
std::string SoundFontLayoutFault(const ReadAt& read, std::uint64_t fileSize, const LoaderVersion& loader = {});

}  // namespace platform::sequencer
