// Which parts of a SoundFont's sample data a song can sound: the song's
// notes (channel, bank, program, key, velocity, as the synthesizer resolves
// them) against the SoundFont's preset and instrument zones.
//
// The font is read as the synthesizer's loader reads it (soundfont_check.h).
// Only SoundFont 2 files with 16-bit samples are followed; anything else
// (SF3, DLS, 24-bit samples, a file the loader refuses) and a song that
// retunes keys give no ranges, and the caller loads the whole font.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sequencer/midi_file.h"

namespace platform::sequencer {

struct SampleRanges {
    std::uint64_t dataOffset = 0;  // of the sample data in the file
    std::uint64_t dataBytes = 0;
    // Byte ranges [begin, end) into the sample data, sorted and merged.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes;
    // The presets (bank, program) the song can select that the font holds.
    std::vector<std::pair<int, int>> presets;

    std::uint64_t TotalBytes() const;
};

std::optional<SampleRanges> FindSampleRanges(const std::string& soundFont, const Timeline& song);

}  // namespace platform::sequencer
