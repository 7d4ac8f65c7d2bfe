#include "platform/sequencer/soundfont_check.h"

#include <cstring>

namespace platform::sequencer {

namespace {

constexpr const char* kNotASoundFont = "it is not a SoundFont";
constexpr const char* kCutShort = "it is cut short";
constexpr const char* kDamaged = "its parts are not laid out as a SoundFont's";

// The parts of the pdta list, in their order, with the size of one record.
struct Part {
    const char* id;
    std::uint32_t record;
};
constexpr Part kPdtaParts[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                               {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};

std::uint32_t Le32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool Is(const unsigned char* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

// A chunk header: four letters and the size of what follows.
struct Chunk {
    unsigned char id[4];
    std::uint64_t size = 0;
};

// Reads the chunk header at `at`, whose chunk must end by `end`.
const char* ReadChunk(const ReadAt& read, std::uint64_t at, std::uint64_t end, Chunk& chunk) {
    unsigned char header[8];
    if (at + 8 > end || !read(at, header, sizeof header)) return kCutShort;
    std::memcpy(chunk.id, header, 4);
    chunk.size = Le32(header + 4);
    if (at + 8 + chunk.size > end) return kCutShort;
    return nullptr;
}

// The next chunk after one at `at`; RIFF pads a chunk of odd size by a byte.
std::uint64_t After(std::uint64_t at, const Chunk& chunk, std::uint64_t end) {
    const std::uint64_t next = at + 8 + chunk.size;
    return (chunk.size % 2 != 0 && next < end) ? next + 1 : next;
}

// The list at `at` of `type`; gives where its contents begin and end.
const char* ReadList(const ReadAt& read, std::uint64_t at, std::uint64_t end, const char* type, Chunk& list,
                     std::uint64_t& begin) {
    if (const char* fault = ReadChunk(read, at, end, list)) return fault;
    unsigned char listType[4];
    if (!Is(list.id, "LIST") || list.size < 4 || !read(at + 8, listType, 4) || !Is(listType, type)) return kDamaged;
    begin = at + 12;
    return nullptr;
}

}  // namespace

std::string SoundFontLayoutFault(const ReadAt& read, std::uint64_t fileSize) {
    unsigned char head[12];
    if (fileSize < sizeof head || !read(0, head, sizeof head) || !Is(head, "RIFF")) return kNotASoundFont;
    if (Is(head + 8, "DLS ")) return "it is a DLS file, not a SoundFont";
    if (!Is(head + 8, "sfbk")) return kNotASoundFont;
    const std::uint64_t end = 8 + static_cast<std::uint64_t>(Le32(head + 4));
    if (end > fileSize) return kCutShort;
    if (end < sizeof head) return kNotASoundFont;

    std::uint64_t at = sizeof head;
    Chunk list;
    std::uint64_t begin = 0;
    // INFO: chunks that lie within it.
    if (const char* fault = ReadList(read, at, end, "INFO", list, begin)) return fault;
    const std::uint64_t infoEnd = at + 8 + list.size;
    for (std::uint64_t part = begin; part < infoEnd;) {
        Chunk chunk;
        if (const char* fault = ReadChunk(read, part, infoEnd, chunk)) return fault == kCutShort ? kDamaged : fault;
        part = After(part, chunk, infoEnd);
    }
    at = After(at, list, end);

    // sdta: the samples, when there are any, in its first chunk smpl.
    if (const char* fault = ReadList(read, at, end, "sdta", list, begin)) return fault;
    const std::uint64_t sdtaEnd = at + 8 + list.size;
    if (begin < sdtaEnd) {
        Chunk samples;
        if (const char* fault = ReadChunk(read, begin, sdtaEnd, samples)) return fault == kCutShort ? kDamaged : fault;
        if (!Is(samples.id, "smpl")) return kDamaged;
    }
    at = After(at, list, end);

    // pdta: its nine parts in their order, each whole records.
    if (const char* fault = ReadList(read, at, end, "pdta", list, begin)) return fault;
    const std::uint64_t pdtaEnd = at + 8 + list.size;
    std::uint64_t part = begin;
    for (const Part& expected : kPdtaParts) {
        Chunk chunk;
        if (const char* fault = ReadChunk(read, part, pdtaEnd, chunk)) return fault == kCutShort ? kDamaged : fault;
        if (!Is(chunk.id, expected.id) || chunk.size == 0 || chunk.size % expected.record != 0) return kDamaged;
        part = After(part, chunk, pdtaEnd);
    }
    return {};
}

}  // namespace platform::sequencer
