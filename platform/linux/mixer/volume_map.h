// How a volume word becomes the values of one mixer's channels.
//
// A volume word carries two 16-bit channel values, left in the low half and
// right in the high half, 0x0000 silence to 0xFFFF full. A mixer channel takes
// the left value when it lies on the left, the right value when it lies on the
// right, and the average of the two otherwise (centre, LFE, mono, aux).
#pragma once

#include <cstdint>

namespace platform::linux_backend {

enum class ChannelSide { Left, Right, Other };

// The 16-bit value a channel on `side` gets from `word`.
std::uint16_t ChannelValue(std::uint32_t word, ChannelSide side);

// A 16-bit value on the sound server's scale, where 0x10000 is full volume:
// value * 0x10000 / 0xFFFF rounded to the nearest.
std::uint32_t ServerVolume(std::uint16_t value);

// A 16-bit value mapped linearly onto a control's range [min, max], rounded
// to the nearest; a range with max below min gives min.
long ControlValue(std::uint16_t value, long min, long max);

}  // namespace platform::linux_backend
