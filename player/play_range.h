// The range of the track that the player loops or plays once, read from
// arguments 4 and 5 against the track's length.
#pragma once

#include <cstdint>

#include "platform/command_line.h"

struct PlayRange {
    std::int32_t start = 0;  // where each play of the range begins
    std::int32_t end = 0;    // at or past it the range restarts, or the program ends
    bool playOnce = false;
};

// Fills `range` from argument 4 (the start) and argument 5 (the end, "!"
// before it for a single play) for a track of `trackLength`. A malformed
// number raises EConvertError and leaves in `range` what was read before it.
void ReadPlayRange(const platform::CommandLine& commandLine, std::int32_t trackLength, PlayRange& range);
