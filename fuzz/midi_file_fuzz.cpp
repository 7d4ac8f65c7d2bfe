// The MIDI file reader on any bytes: it reads a timeline or refuses the
// file, and a timeline it reads is ordered and within its bounds.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/sequencer/midi_file.h"

using namespace platform::sequencer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Timeline timeline;
    ReadLimits limits;
    limits.maxEvents = 200'000;  // keeps each run short; the cap itself is what is tested
    const ReadError error = ParseMidi(std::span<const std::uint8_t>(data, size), timeline, limits);
    if (error != ReadError::None) {
        if (!timeline.events.empty()) std::abort();
        return 0;
    }
    if (timeline.events.size() > limits.maxEvents) std::abort();
    if (timeline.endUs < 0 || timeline.endUs > kMaxTimeUs) std::abort();
    std::int64_t previous = 0;
    for (const MidiEvent& event : timeline.events) {
        if (event.us < previous || event.us > timeline.endUs) std::abort();
        previous = event.us;
        if (event.status == kSysexStatus) {
            if (event.sysex >= timeline.sysex.size()) std::abort();
            const SysexMessage& message = timeline.sysex[event.sysex];
            if (std::size_t{message.offset} + message.size > timeline.sysexBytes.size()) std::abort();
        } else if (event.status < 0x80 || event.status > 0xEF || event.data1 > 127 || event.data2 > 127) {
            std::abort();
        }
    }
    if (timeline.LengthMs() < 0) std::abort();
    return 0;
}
