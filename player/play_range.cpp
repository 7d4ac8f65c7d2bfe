/*
 * Starts from the whole track, lets the arguments replace start and end, drops their signs and
 * falls back to the track's length for an unusable end.
 */
#include "player/play_range.h"

#include <string>

#include "platform/convert.h"

using namespace platform;

namespace {
// Two's complement: the most negative value stays as it is.
std::int32_t Abs32(std::int32_t value) {
    // Unsigned subtraction wraps where signed negation would overflow; -500 gives 500.
    return value < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value)) : value;
}
}  // namespace

void ReadPlayRange(const CommandLine& commandLine, std::int32_t trackLength, PlayRange& range) {
    range.start = 0;
    range.end = trackLength;
    range.playOnce = false;

    if (commandLine.Count() > 3) {
        range.start = StrToInt(commandLine.Arg(4));
        if (commandLine.Count() > 4) {
            const std::string& end = commandLine.Arg(5);
            if (end[0] == '!') {
                range.end = StrToInt(end.substr(1));
                range.playOnce = true;
            } else {
                range.end = StrToInt(end);
            }
        }
    }

    range.end = Abs32(range.end);
    range.start = Abs32(range.start);
    // With a track of 1000 and a start of 200, an end of 800 stays, while 150 or 1200 becomes
    // 1000.
    if (!(range.end > range.start && trackLength >= range.end)) range.end = trackLength;
}
