// The SoundFont layout check on any bytes: it gives a verdict without reading
// outside the file, and a layout it accepts holds its lists and parts within
// the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/sequencer/soundfont_check.h"

using namespace platform::sequencer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ReadAt read = [&](std::uint64_t offset, void* out, std::size_t length) {
        if (offset > size || length > size - offset) return false;
        std::memcpy(out, data + offset, length);
        return true;
    };
    const std::string fault = SoundFontLayoutFault(read, size);
    if (fault.empty()) {
        // Accepted: at least the head, three lists and the nine parts of pdta.
        if (size < 12 + 3 * 12 + 9 * 8 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "sfbk", 4) != 0) {
            std::abort();
        }
    }
    return 0;
}
