// The sample ranges reader on any bytes as a SoundFont, with the ranged load:
// ranges it gives lie within the sample data, sorted and apart; the check
// accepts the font; FluidSynth loads it, with the ranges as whole; and a
// song rendered from the ranged load is the same, sample by sample, as from
// the whole font.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sequencer/engine.h"
#include "platform/sequencer/sample_ranges.h"
#include "platform/sequencer/soundfont_search.h"
#include "platform/sequencer/synthesizer.h"

using namespace platform::sequencer;

namespace {

// Notes across the keyboard and velocities on two melodic programs, a bank
// the fonts lack, and the drums.
Timeline Song() {
    Timeline t;
    auto add = [&](std::int64_t ms, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        t.events.push_back({ms * 1000, status, d1, d2, 0});
    };
    add(0, 0xC1, 1, 0);
    add(0, 0xB2, 0, 5);
    add(0, 0xC2, 1, 0);
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t key = static_cast<std::uint8_t>(20 + 13 * i), vel = static_cast<std::uint8_t>(30 + 12 * i);
        add(10 * i, static_cast<std::uint8_t>(0x90 | (i % 3)), key, vel);
        add(10 * i + 150, static_cast<std::uint8_t>(0x80 | (i % 3)), key, 0);
    }
    add(40, 0x99, 36, 100);
    add(200, 0x89, 36, 0);
    t.endUs = 250'000;
    return t;
}

std::vector<std::int16_t> Render(FluidSynth& synth, const Timeline& song) {
    Engine engine(song, synth);
    engine.Play();
    std::vector<std::int16_t> out(2 * 12'000);
    engine.RenderS16(out.data(), 12'000);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("fuzz-soundfont", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    static const Timeline song = Song();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

    const auto ranges = FindSampleRanges(path, song);
    if (!ranges) return 0;
    if (ranges->dataOffset + ranges->dataBytes > size) std::abort();
    std::uint64_t last = 0;
    for (const auto& [begin, end] : ranges->bytes) {
        if (begin >= end || end > ranges->dataBytes || (last > 0 && begin <= last)) std::abort();
        last = end;
    }
    if (!SoundFontFault(path).empty()) std::abort();

    std::string error;
    auto whole = FluidSynth::Create(path, error, nullptr);
    auto ranged = FluidSynth::Create(path, error, &song);
    // The check accepted it: the library loads it, either way.
    if (!whole || !ranged) std::abort();
    if (Render(*ranged, song) != Render(*whole, song)) std::abort();
    return 0;
}
