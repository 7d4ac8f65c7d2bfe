#include "platform/sequencer/sample_ranges.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <set>

#include "platform/sequencer/file_access.h"
#include "platform/sequencer/soundfont_check.h"
#include "platform/sequencer/soundfont_search.h"

namespace platform::sequencer {

namespace {

// Interpolation reads a few points either side of a sample's own data; the
// ranges take this many more, so that what lies around a sample in the file
// is there as with the whole font.
constexpr std::uint64_t kMarginPoints = 64;
constexpr int kDrumBank = 128;
constexpr int kDrumChannel = 9;
// Samples of these types are not plain 16-bit data in the sample chunk.
constexpr std::uint16_t kCompressedSample = 0x10;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A MIDI tuning message retunes keys, and the synthesizer then picks zones
// by the tuned keys.
bool RetunesKeys(const Timeline& song) {
    for (const SysexMessage& m : song.sysex) {
        const std::uint8_t* d = song.sysexBytes.data() + m.offset;
        // F0 excluded: universal real time or non-real time, any device, sub-ID 08.
        std::size_t i = m.size > 0 && d[0] == 0xF0 ? 1 : 0;
        if (m.size >= i + 3 && (d[i] == 0x7E || d[i] == 0x7F) && d[i + 2] == 0x08) return true;
    }
    return false;
}

// What the song plays on one channel: every key and velocity of its notes,
// with a summed-area table to ask whether any lies in a rectangle.
struct ChannelNotes {
    std::array<std::array<std::uint32_t, 129>, 129> sum{};
    bool any = false;
    std::set<int> msb{0}, lsb{0}, programs{0};

    void Finish(const std::array<std::array<bool, 128>, 128>& played) {
        for (int k = 0; k < 128; ++k)
            for (int v = 0; v < 128; ++v)
                sum[k + 1][v + 1] = sum[k][v + 1] + sum[k + 1][v] - sum[k][v] + (played[k][v] ? 1 : 0);
    }
    bool AnyIn(int keyLo, int keyHi, int velLo, int velHi) const {
        keyLo = std::max(keyLo, 0), velLo = std::max(velLo, 0);
        keyHi = std::min(keyHi, 127), velHi = std::min(velHi, 127);
        if (keyLo > keyHi || velLo > velHi) return false;
        return sum[keyHi + 1][velHi + 1] - sum[keyLo][velHi + 1] - sum[keyHi + 1][velLo] + sum[keyLo][velLo] > 0;
    }
};

}  // namespace

std::uint64_t SampleRanges::TotalBytes() const {
    std::uint64_t total = 0;
    for (const auto& [b, e] : bytes) total += e - b;
    return total;
}

std::optional<SampleRanges> FindSampleRanges(const std::string& soundFont, const Timeline& song) {
    File f(OpenForReading(soundFont));
    if (!f || !SeekFile(f.get(), 0, SEEK_END)) return std::nullopt;
    const std::int64_t fileSize = TellFile(f.get());
    if (fileSize < 0) return std::nullopt;
    const ReadAt read = [&](std::uint64_t at, void* into, std::size_t size) {
        return SeekFile(f.get(), static_cast<std::int64_t>(at), SEEK_SET) && std::fread(into, 1, size, f.get()) == size;
    };
    // The font as the synthesizer's loader reads it; whatever it would not
    // load, or this reader might take otherwise, is loaded whole.
    const SoundFontReading font = ReadSoundFont(read, static_cast<std::uint64_t>(fileSize), RunningLoaderVersion());
    if (!font.fault.empty() || !font.tablesRead) return std::nullopt;
    const SoundFontLayout& layout = font.layout;
    // Compressed samples are read one by one, and 24-bit samples' low
    // bytes lie in a chunk of their own.
    if (layout.versionMajor != 2 || layout.extraSampleChunk || layout.sampleBytes < 2) return std::nullopt;
    const SoundFontTables& tables = font.tables;
    for (const SoundFontSample& s : tables.samples)
        if (s.type & kCompressedSample) return std::nullopt;
    if (RetunesKeys(song)) return std::nullopt;

    // What every channel can play. Banks and programs are taken in every
    // combination the song's messages allow, in whichever order they come;
    // a song with system exclusive messages may switch bank styles or make
    // any channel a drum channel, so then every channel may be either.
    const bool anySysex = !song.sysex.empty();
    auto notes = std::make_unique<std::array<ChannelNotes, 16>>();
    {
        auto played = std::make_unique<std::array<std::array<std::array<bool, 128>, 128>, 16>>();
        for (const MidiEvent& e : song.events) {
            if (e.status == kSysexStatus) continue;
            const int ch = e.status & 0x0F;
            ChannelNotes& n = (*notes)[ch];
            switch (e.status & 0xF0) {
                case 0x90:
                    if (e.data2 > 0) (*played)[ch][e.data1 & 0x7F][e.data2 & 0x7F] = true, n.any = true;
                    break;
                case 0xB0:
                    if (e.data1 == 0) n.msb.insert(e.data2);
                    if (e.data1 == 32) n.lsb.insert(e.data2);
                    break;
                case 0xC0: n.programs.insert(e.data1); break;
                default: break;
            }
        }
        for (int ch = 0; ch < 16; ++ch) (*notes)[ch].Finish((*played)[ch]);
    }

    // The presets by (bank, program); duplicates are all kept.
    std::vector<std::pair<std::pair<int, int>, std::size_t>> presetIndex;
    for (std::size_t p = 0; p < tables.presets.size(); ++p)
        presetIndex.push_back({{tables.presets[p].bank, tables.presets[p].program}, p});
    std::sort(presetIndex.begin(), presetIndex.end());
    auto has = [&](int bank, int program) {
        auto it = std::lower_bound(presetIndex.begin(), presetIndex.end(),
                                   std::pair{std::pair{bank, program}, std::size_t{0}});
        return it != presetIndex.end() && it->first == std::pair{bank, program};
    };

    // The preset a program change resolves to, with the synthesizer's
    // fallbacks for one the font lacks.
    auto resolve = [&](int bank, int program, bool drum, std::set<std::pair<int, int>>& out) {
        if (has(bank, program)) return void(out.insert({bank, program}));
        if (drum) return void(out.insert({kDrumBank, 0}));
        if (has(0, program)) return void(out.insert({0, program}));
        out.insert({0, 0});
    };

    std::set<std::size_t> samples;
    std::set<std::pair<int, int>> allPresets;
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelNotes& n = (*notes)[ch];
        if (!n.any) continue;
        std::set<std::pair<int, int>> presets;
        const bool maybeDrum = ch == kDrumChannel || anySysex;
        const bool maybeMelodic = ch != kDrumChannel || anySysex;
        for (int program : n.programs) {
            if (maybeDrum) resolve(kDrumBank, program, true, presets);
            if (!maybeMelodic) continue;
            std::set<int> banks;
            for (int msb : n.msb) {
                banks.insert(msb);
                for (int lsb : n.lsb) banks.insert(lsb), banks.insert(msb * 128 + lsb);
            }
            for (int bank : banks) resolve(bank, program, false, presets);
        }
        for (const auto& bp : presets) {
            if (!has(bp.first, bp.second)) continue;  // nothing sounds
            allPresets.insert(bp);
            auto it = std::lower_bound(presetIndex.begin(), presetIndex.end(), std::pair{bp, std::size_t{0}});
            for (; it != presetIndex.end() && it->first == bp; ++it) {
                for (const SoundFontZone& pz : tables.presets[it->second].zones) {
                    if (pz.target < 0 || !n.AnyIn(pz.keyLo, pz.keyHi, pz.velLo, pz.velHi)) continue;
                    for (const SoundFontZone& iz : tables.instruments[static_cast<std::size_t>(pz.target)]) {
                        if (iz.target < 0 || !n.AnyIn(std::max(pz.keyLo, iz.keyLo), std::min(pz.keyHi, iz.keyHi),
                                                      std::max(pz.velLo, iz.velLo), std::min(pz.velHi, iz.velHi)))
                            continue;
                        samples.insert(static_cast<std::size_t>(iz.target));
                    }
                }
            }
        }
    }

    SampleRanges r;
    r.dataOffset = layout.samplesAt;
    r.dataBytes = layout.sampleBytes;
    const std::uint64_t points = layout.sampleBytes / 2;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::size_t s : samples) {
        const SoundFontSample& h = tables.samples[s];
        std::uint64_t lo = std::min({h.start, h.end, h.loopStart, h.loopEnd});
        std::uint64_t hi = std::max({h.start, h.end, h.loopStart, h.loopEnd});
        lo = lo > kMarginPoints ? lo - kMarginPoints : 0;
        hi = std::min(points, hi + kMarginPoints + 1);
        if (lo < hi) spans.push_back({lo * 2, hi * 2});
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& s : spans) {
        if (!r.bytes.empty() && s.first <= r.bytes.back().second)
            r.bytes.back().second = std::max(r.bytes.back().second, s.second);
        else
            r.bytes.push_back(s);
    }
    r.presets.assign(allPresets.begin(), allPresets.end());
    return r;
}

}  // namespace platform::sequencer
