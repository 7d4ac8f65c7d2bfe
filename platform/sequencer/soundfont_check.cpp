#include "platform/sequencer/soundfont_check.h"

#include <cstring>

namespace platform::sequencer {

namespace {

constexpr const char* kNotASoundFont = "it is not a SoundFont";
constexpr const char* kDls = "it is a DLS file, not a SoundFont";
constexpr const char* kCutShort = "it is cut short";
constexpr const char* kTrailing = "it goes on past the end of its RIFF chunk";
constexpr const char* kDamaged = "its parts are not laid out as a SoundFont's";
constexpr const char* kNoSamples = "it holds no samples";
constexpr const char* kTables = "its preset, instrument and sample tables do not fit together";

// The tables of pdta, in their order, with the size of one record.
struct Part {
    const char* id;
    std::uint32_t record;
};
constexpr Part kPdtaParts[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                               {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};
enum PartIndex { kPhdr, kPbag, kPmod, kPgen, kInst, kIbag, kImod, kIgen, kShdr };

// The chunk names the loader knows; an INFO chunk of any other name makes it
// refuse the file.
constexpr const char* kKnownIds[] = {"RIFF", "LIST", "sfbk", "INFO", "sdta", "pdta", "ifil", "isng", "INAM", "irom",
                                     "iver", "ICRD", "IENG", "IPRD", "ICOP", "ICMT", "ISFT", "snam", "smpl", "phdr",
                                     "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr", "sm24"};

enum Generator : std::uint16_t { kInstrument = 41, kKeyRange = 43, kVelRange = 44, kSampleId = 53 };

std::uint16_t Le16(const unsigned char* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
std::uint32_t Le32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool Is(const unsigned char* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

bool Known(const unsigned char* id) {
    for (const char* known : kKnownIds)
        if (Is(id, known)) return true;
    return false;
}

// The file's bytes, none read past its end.
struct File {
    const ReadAt& read;
    std::uint64_t size;
    bool Holds(std::uint64_t at, std::uint64_t length) const { return at <= size && length <= size - at; }
    bool Get(std::uint64_t at, void* out, std::size_t length) const {
        return Holds(at, length) && read(at, out, length);
    }
};

// The three lists, read as the loader reads them: each right after the
// last, with the sizes the loader computes (it pads no odd chunk).
std::string ReadLayout(const File& file, const LoaderVersion& loader, SoundFontLayout& out) {
    unsigned char head[12];
    if (!file.Get(0, head, sizeof head) || !Is(head, "RIFF")) return kNotASoundFont;
    if (Is(head + 8, "DLS ")) return kDls;
    if (!Is(head + 8, "sfbk")) return kNotASoundFont;
    const std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(Le32(head + 4));
    if (riffEnd > file.size) return kCutShort;
    if (riffEnd < file.size) return kTrailing;

    std::uint64_t at = sizeof head;
    // A list's header and type; `size` is that of what follows the type.
    auto list = [&](const char* type, std::uint32_t& size) -> const char* {
        unsigned char header[12];
        if (!file.Get(at, header, sizeof header)) return kCutShort;
        if (!Is(header, "LIST") || !Is(header + 8, type)) return kDamaged;
        size = Le32(header + 4) - 4;  // wraps below 4, as the loader's does
        at += sizeof header;
        return nullptr;
    };

    // INFO: chunks the loader knows, of even sizes, filling the list.
    std::uint32_t listSize = 0;
    if (const char* fault = list("INFO", listSize)) return fault;
    std::int64_t left = static_cast<std::int32_t>(listSize);  // the loader counts down a signed size
    while (left > 0) {
        unsigned char header[8];
        if (!file.Get(at, header, sizeof header)) return kCutShort;
        at += sizeof header;
        left -= 8;
        const std::uint32_t size = Le32(header + 4);
        if (Is(header, "ifil") || Is(header, "iver")) {
            unsigned char version[4];
            if (size != 4) return kDamaged;
            if (!file.Get(at, version, sizeof version)) return kCutShort;
            if (Is(header, "ifil")) {
                out.versionMajor = Le16(version);
                out.versionMinor = Le16(version + 2);
                // Version 3 holds compressed samples, which this loader reads.
                if (out.versionMajor < 2 || out.versionMajor > 3)
                    return "it is a SoundFont of version " + std::to_string(out.versionMajor) + "." +
                           std::to_string(out.versionMinor) + ", which the synthesizer does not load";
            }
        } else if (loader.PassesOverUnknownInfo() && Is(header, "DMOD")) {
            // Default modulators: whole records, the last a terminal one.
            if (size < 10 || size % 10 != 0 || left == 0) return kDamaged;
            if (!file.Holds(at, size - 10)) return kCutShort;
        } else if (loader.PassesOverUnknownInfo()) {
            // Text of the names it knows is read unless too long; the rest is passed over.
            const bool text = Is(header, "isng") || Is(header, "INAM") || Is(header, "irom") || Is(header, "ICRD") ||
                              Is(header, "IENG") || Is(header, "IPRD") || Is(header, "ICOP") || Is(header, "ISFT");
            if (size % 2 != 0) return kDamaged;
            if (((text && size <= 256) || (Is(header, "ICMT") && size <= 65536)) && !file.Holds(at, size))
                return kCutShort;
        } else if (!Known(header) || (!Is(header, "ICMT") && size > 256) || size > 65536 || size % 2 != 0) {
            return kDamaged;
        } else if (!file.Holds(at, size)) {
            return kCutShort;
        }
        at += size;
        left -= size;
    }
    if (left < 0) return kDamaged;

    // sdta: the samples in its first chunk, smpl, when it holds anything.
    if (const char* fault = list("sdta", listSize)) return fault;
    std::uint32_t sdtaLeft = listSize;  // unsigned here, as the loader's
    if (sdtaLeft != 0) {
        unsigned char header[8];
        if (!file.Get(at, header, sizeof header)) return kCutShort;
        at += sizeof header;
        sdtaLeft -= 8;
        if (!Is(header, "smpl")) return kDamaged;
        const std::uint32_t size = Le32(header + 4);
        if (size > sdtaLeft) return kDamaged;
        out.samplesAt = at;
        out.sampleBytes = size;
        at += size;
        sdtaLeft -= size;
        out.extraSampleChunk = sdtaLeft != 0;
        if (out.versionMajor >= 2 && out.versionMinor >= 4 && sdtaLeft > 8) {
            // The loader looks at the next chunk's header (24-bit samples).
            if (!file.Get(at, header, sizeof header)) return kCutShort;
            at += sizeof header;
            sdtaLeft -= 8;
        }
        at += sdtaLeft;
    }
    // The loader reads the sample data as whole points, and fails on none.
    if (out.sampleBytes < 2) return kNoSamples;

    // pdta: its nine tables in their order, each of whole records.
    if (const char* fault = list("pdta", listSize)) return fault;
    left = static_cast<std::int32_t>(listSize);
    for (std::size_t k = 0; k < std::size(kPdtaParts); ++k) {
        unsigned char header[8];
        if (!file.Get(at, header, sizeof header)) return kCutShort;
        at += sizeof header;
        left -= 8;
        const std::uint32_t size = Le32(header + 4);
        if (!Is(header, kPdtaParts[k].id) || size % kPdtaParts[k].record != 0 || size > left) return kDamaged;
        left -= size;
        // Every record is read, but for the last table's terminal one, which is passed over.
        const std::uint64_t read = k == kShdr && size > 0 ? size - kPdtaParts[k].record : size;
        if (!file.Holds(at, read)) return kCutShort;
        out.tables[k] = {at, size};
        at += size;
    }
    return {};
}

// A table read whole.
struct Records {
    std::vector<unsigned char> bytes;
    std::size_t record = 0;
    std::size_t count = 0;
    const unsigned char* At(std::size_t i) const { return bytes.data() + i * record; }
};

// The zones of a preset or instrument table whose headers give each its
// first bag at `bagField`: the loader counts each one's bags, and each bag's
// generators, by the differences of the indices from its first record on.
// `target` is the generator that names what a zone plays.
bool ReadZones(const Records& headers, std::size_t bagField, const Records& bags, const Records& mods,
               const Records& gens, std::uint16_t target, std::vector<std::vector<SoundFontZone>>& out) {
    if (headers.count == 0) return false;  // not even the terminal record
    const std::size_t owners = headers.count - 1;
    out.assign(owners, {});
    if (owners == 0) return bags.count == 1 && mods.count <= 1 && gens.count <= 1;
    for (std::size_t i = 1; i < headers.count; ++i)
        if (Le16(headers.At(i) + bagField) < Le16(headers.At(i - 1) + bagField)) return false;
    const std::size_t zones = Le16(headers.At(owners) + bagField) - Le16(headers.At(0) + bagField);
    if (bags.count != zones + 1) return false;
    std::size_t genCount = 0, modCount = 0;
    if (zones > 0) {
        for (std::size_t b = 1; b <= zones; ++b)
            if (Le16(bags.At(b)) < Le16(bags.At(b - 1)) || Le16(bags.At(b) + 2) < Le16(bags.At(b - 1) + 2))
                return false;
        genCount = Le16(bags.At(zones)) - Le16(bags.At(0));
        modCount = Le16(bags.At(zones) + 2) - Le16(bags.At(0) + 2);
    }
    // Without a terminal record, or with one.
    if (mods.count != modCount && mods.count != modCount + 1) return false;
    if (gens.count != genCount && gens.count != genCount + 1) return false;

    const std::size_t firstGen = zones > 0 ? Le16(bags.At(0)) : 0;
    std::size_t bag = 0;
    for (std::size_t owner = 0; owner < owners; ++owner) {
        const std::size_t count = Le16(headers.At(owner + 1) + bagField) - Le16(headers.At(owner) + bagField);
        for (std::size_t z = 0; z < count; ++z, ++bag) {
            SoundFontZone zone;
            // The key range counts only first, the velocity range only
            // first or after the key range; the target ends the zone.
            int level = 0;
            for (std::size_t g = Le16(bags.At(bag)) - firstGen; g < Le16(bags.At(bag + 1)) - firstGen; ++g) {
                const std::uint16_t op = Le16(gens.At(g));
                const unsigned char* amount = gens.At(g) + 2;
                if (op == kKeyRange) {
                    if (level == 0) level = 1, zone.keyLo = amount[0], zone.keyHi = amount[1];
                } else if (op == kVelRange) {
                    if (level <= 1) level = 2, zone.velLo = amount[0], zone.velHi = amount[1];
                } else if (op == target) {
                    zone.target = Le16(amount);
                    break;
                } else {
                    level = 2;
                }
            }
            // A zone that plays nothing counts only first (the global zone).
            if (zone.target >= 0 || out[owner].empty()) out[owner].push_back(zone);
        }
    }
    return true;
}

std::string ReadTables(const File& file, const SoundFontLayout& layout, SoundFontTables& out) {
    std::array<Records, 9> t;
    for (std::size_t k = 0; k < t.size(); ++k) {
        const SoundFontLayout::Table& table = layout.tables[k];
        t[k].record = kPdtaParts[k].record;
        t[k].count = table.size / t[k].record;
        // The terminal sample header is never read.
        const std::size_t read = k == kShdr && t[k].count > 0 ? (t[k].count - 1) * t[k].record : table.size;
        t[k].bytes.resize(table.size);
        if (read > 0 && !file.Get(table.at, t[k].bytes.data(), read)) return kCutShort;
    }
    // The header tables hold at least their terminal records.
    if (t[kPhdr].count == 0 || t[kPbag].count == 0 || t[kInst].count == 0 || t[kIbag].count == 0 || t[kShdr].count == 0)
        return kDamaged;

    std::vector<std::vector<SoundFontZone>> presetZones;
    if (!ReadZones(t[kPhdr], 24, t[kPbag], t[kPmod], t[kPgen], kInstrument, presetZones)) return kTables;
    if (!ReadZones(t[kInst], 20, t[kIbag], t[kImod], t[kIgen], kSampleId, out.instruments)) return kTables;
    for (std::size_t s = 0; s + 1 < t[kShdr].count; ++s) {
        const unsigned char* h = t[kShdr].At(s);
        out.samples.push_back({Le32(h + 20), Le32(h + 24), Le32(h + 28), Le32(h + 32), Le16(h + 44)});
    }
    // Every preset zone's instrument must exist, and every sample that the
    // zones of those instruments name.
    std::vector<bool> checked(out.instruments.size());
    for (std::size_t p = 0; p < presetZones.size(); ++p) {
        const unsigned char* h = t[kPhdr].At(p);
        out.presets.push_back({Le16(h + 22), Le16(h + 20), std::move(presetZones[p])});
        for (const SoundFontZone& zone : out.presets.back().zones) {
            if (zone.target < 0) continue;
            if (static_cast<std::size_t>(zone.target) >= out.instruments.size()) return kTables;
            if (checked[zone.target]) continue;
            checked[zone.target] = true;
            for (const SoundFontZone& izone : out.instruments[zone.target])
                if (izone.target >= 0 && static_cast<std::size_t>(izone.target) >= out.samples.size()) return kTables;
        }
    }
    return {};
}

}  // namespace

SoundFontReading ReadSoundFont(const ReadAt& read, std::uint64_t fileSize, const LoaderVersion& loader) {
    SoundFontReading reading;
    const File file{read, fileSize};
    reading.fault = ReadLayout(file, loader, reading.layout);
    if (!reading.fault.empty()) return reading;
    for (const SoundFontLayout::Table& table : reading.layout.tables)
        if (table.size > kMaxSoundFontTableBytes) return reading;
    reading.fault = ReadTables(file, reading.layout, reading.tables);
    reading.tablesRead = reading.fault.empty();
    return reading;
}

std::string SoundFontLayoutFault(const ReadAt& read, std::uint64_t fileSize, const LoaderVersion& loader) {
    return ReadSoundFont(read, fileSize, loader).fault;
}

}  // namespace platform::sequencer
