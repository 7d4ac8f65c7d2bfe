// Whether a file is laid out as a SoundFont that the synthesizer can load:
// a RIFF file of form "sfbk" whose three lists (INFO, sdta, pdta) and the
// parts of pdta come in their order, each within the file, with the sizes
// their records need. Checked before the synthesizer sees the file, so that
// a cut or foreign file is passed over with its reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::sequencer {

// Reads `length` bytes at `offset` of the file into `out`; false when the
// file does not hold them all.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t length)>;

// Why a file of `fileSize` bytes read through `read` is no loadable
// SoundFont ("it is cut short", ...), or empty text when it is laid out as
// one. Reads only the chunk headers, never the samples.
std::string SoundFontLayoutFault(const ReadAt& read, std::uint64_t fileSize);

}  // namespace platform::sequencer
