#include "platform/sequencer/sample_ranges.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "platform/sequencer/file_access.h"

namespace platform::sequencer {

namespace {

constexpr std::uint64_t kMaxTableBytes = std::uint64_t{64} << 20;
// Interpolation reads a few points either side of a sample's own data; the
// ranges take this many more, so that what lies around a sample in the file
// is there as with the whole font.
constexpr std::uint64_t kMarginPoints = 64;
constexpr int kDrumBank = 128;
constexpr int kDrumChannel = 9;

enum Generator : std::uint16_t { kKeyRange = 43, kVelRange = 44, kInstrument = 41, kSampleId = 53 };

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ReadAt(std::FILE* f, std::uint64_t at, void* into, std::size_t size) {
    return SeekFile(f, static_cast<std::int64_t>(at), SEEK_SET) && std::fread(into, 1, size, f) == size;
}

struct Chunk {
    std::uint64_t at = 0;  // of the data
    std::uint64_t size = 0;
};

// The sub-chunks of the list whose data lies at [at, end).
bool ListChunks(std::FILE* f, std::uint64_t at, std::uint64_t end, std::vector<std::pair<std::string, Chunk>>& out) {
    while (at + 8 <= end) {
        std::uint8_t head[8];
        if (!ReadAt(f, at, head, 8)) return false;
        const std::uint64_t size = U32(head + 4);
        if (at + 8 + size > end) return false;
        out.push_back({std::string(reinterpret_cast<char*>(head), 4), {at + 8, size}});
        at += 8 + size + (size & 1);
    }
    return true;
}

// A zone's key and velocity ranges (full when absent or placed where the
// library ignores them) and the instruments or samples it points to.
struct Zone {
    int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
    std::vector<std::uint16_t> targets;
};

struct Table {
    const std::uint8_t* data = nullptr;
    std::size_t count = 0;
    std::size_t record = 0;
    const std::uint8_t* At(std::size_t i) const { return data + i * record; }
};

// The zones of bags [firstBag, endBag), with `targetGen` naming what a zone
// points to. A zone without one is global (or ignored) and chooses nothing.
bool Zones(const Table& bags, const Table& gens, std::size_t firstBag, std::size_t endBag, std::uint16_t targetGen,
           std::vector<Zone>& out) {
    if (firstBag > endBag || endBag >= bags.count) return false;
    for (std::size_t b = firstBag; b < endBag; ++b) {
        const std::size_t g0 = U16(bags.At(b)), g1 = U16(bags.At(b + 1));
        if (g0 > g1 || g1 > gens.count) return false;
        Zone z;
        for (std::size_t g = g0; g < g1; ++g) {
            const std::uint16_t op = U16(gens.At(g));
            const std::uint8_t* amount = gens.At(g) + 2;
            // The ranges count only where they belong: the key range first,
            // the velocity range first or right after it.
            if (op == kKeyRange && g == g0) {
                z.keyLo = amount[0], z.keyHi = amount[1];
            } else if (op == kVelRange && (g == g0 || (g == g0 + 1 && U16(gens.At(g0)) == kKeyRange))) {
                z.velLo = amount[0], z.velHi = amount[1];
            } else if (op == targetGen) {
                z.targets.push_back(U16(amount));
            }
        }
        if (!z.targets.empty()) out.push_back(std::move(z));
    }
    return true;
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
    if (!f) return std::nullopt;
    std::uint8_t head[12];
    if (!ReadAt(f.get(), 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0)
        return std::nullopt;
    if (!SeekFile(f.get(), 0, SEEK_END)) return std::nullopt;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(TellFile(f.get()));
    const std::uint64_t riffEnd = std::min<std::uint64_t>(fileSize, 8 + std::uint64_t{U32(head + 4)});

    std::vector<std::pair<std::string, Chunk>> top;
    if (!ListChunks(f.get(), 12, riffEnd, top)) return std::nullopt;
    std::optional<Chunk> smpl;
    std::vector<std::pair<std::string, Chunk>> pdta;
    for (const auto& [id, c] : top) {
        if (id != "LIST" || c.size < 4) continue;
        char type[4];
        if (!ReadAt(f.get(), c.at, type, 4)) return std::nullopt;
        std::vector<std::pair<std::string, Chunk>> sub;
        if (!ListChunks(f.get(), c.at + 4, c.at + c.size, sub)) return std::nullopt;
        if (std::memcmp(type, "sdta", 4) == 0) {
            for (const auto& [sid, sc] : sub) {
                if (sid == "smpl") smpl = sc;
                // 24-bit samples: their low bytes live elsewhere.
                if (sid == "sm24") return std::nullopt;
            }
        } else if (std::memcmp(type, "pdta", 4) == 0) {
            pdta = std::move(sub);
        }
    }
    if (!smpl || pdta.empty()) return std::nullopt;

    // The hydra, read whole (it is small).
    const std::array<std::pair<const char*, std::size_t>, 9> kinds = {{{"phdr", 38},
                                                                       {"pbag", 4},
                                                                       {"pmod", 10},
                                                                       {"pgen", 4},
                                                                       {"inst", 22},
                                                                       {"ibag", 4},
                                                                       {"imod", 10},
                                                                       {"igen", 4},
                                                                       {"shdr", 46}}};
    std::array<std::vector<std::uint8_t>, 9> raw;
    std::array<Table, 9> t;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        auto it = std::find_if(pdta.begin(), pdta.end(), [&](const auto& p) { return p.first == kinds[k].first; });
        if (it == pdta.end() || it->second.size > kMaxTableBytes || it->second.size % kinds[k].second != 0)
            return std::nullopt;
        raw[k].resize(it->second.size);
        if (!raw[k].empty() && !ReadAt(f.get(), it->second.at, raw[k].data(), raw[k].size())) return std::nullopt;
        t[k] = {raw[k].data(), it->second.size / kinds[k].second, kinds[k].second};
    }
    const Table &phdr = t[0], &pbag = t[1], &pgen = t[3], &inst = t[4], &ibag = t[5], &igen = t[7], &shdr = t[8];
    // Each list ends with a terminal record.
    if (phdr.count < 2 || inst.count < 2 || shdr.count < 2 || pbag.count < 1 || ibag.count < 1) return std::nullopt;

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
    for (std::size_t p = 0; p + 1 < phdr.count; ++p)
        presetIndex.push_back({{U16(phdr.At(p) + 22), U16(phdr.At(p) + 20)}, p});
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

    std::set<std::uint16_t> samples;
    std::set<std::pair<int, int>> allPresets;
    std::vector<Zone> pzones, izones;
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
                const std::size_t p = it->second;
                pzones.clear();
                if (!Zones(pbag, pgen, U16(phdr.At(p) + 24), U16(phdr.At(p + 1) + 24), kInstrument, pzones))
                    return std::nullopt;
                for (const Zone& pz : pzones) {
                    if (!n.AnyIn(pz.keyLo, pz.keyHi, pz.velLo, pz.velHi)) continue;
                    for (std::uint16_t i : pz.targets) {
                        if (std::size_t{i} + 1 >= inst.count) return std::nullopt;
                        izones.clear();
                        if (!Zones(ibag, igen, U16(inst.At(i) + 20), U16(inst.At(i + 1) + 20), kSampleId, izones))
                            return std::nullopt;
                        for (const Zone& iz : izones) {
                            if (!n.AnyIn(std::max(pz.keyLo, iz.keyLo), std::min(pz.keyHi, iz.keyHi),
                                         std::max(pz.velLo, iz.velLo), std::min(pz.velHi, iz.velHi)))
                                continue;
                            for (std::uint16_t s : iz.targets) {
                                if (std::size_t{s} + 1 >= shdr.count) return std::nullopt;
                                samples.insert(s);
                            }
                        }
                    }
                }
            }
        }
    }

    SampleRanges r;
    r.dataOffset = smpl->at;
    r.dataBytes = smpl->size;
    const std::uint64_t points = smpl->size / 2;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::uint16_t s : samples) {
        const std::uint8_t* h = shdr.At(s);
        const std::uint64_t start = U32(h + 20), end = U32(h + 24);
        const std::uint64_t loopStart = U32(h + 28), loopEnd = U32(h + 32);
        std::uint64_t lo = std::min({start, end, loopStart, loopEnd});
        std::uint64_t hi = std::max({start, end, loopStart, loopEnd});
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
