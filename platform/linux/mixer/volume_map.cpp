#include "platform/linux/mixer/volume_map.h"

namespace platform::linux_backend {

namespace {
constexpr std::uint64_t kFull = 0xFFFF;
constexpr std::uint64_t kServerFull = 0x10000;
}  // namespace

std::uint16_t ChannelValue(std::uint32_t word, ChannelSide side) {
    const std::uint32_t left = word & 0xFFFFu;
    const std::uint32_t right = word >> 16;
    switch (side) {
        case ChannelSide::Left: return static_cast<std::uint16_t>(left);
        case ChannelSide::Right: return static_cast<std::uint16_t>(right);
        case ChannelSide::Other: break;
    }
    return static_cast<std::uint16_t>((left + right + 1) / 2);
}

std::uint32_t ServerVolume(std::uint16_t value) {
    return static_cast<std::uint32_t>((value * kServerFull + kFull / 2) / kFull);
}

long ControlValue(std::uint16_t value, long min, long max) {
    if (max <= min) return min;
    // The span of a long range may not fit a long; it always fits 64 unsigned bits.
    const std::uint64_t span = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
    // span * value would overflow 64 bits for spans above 2^48: split the product.
    const std::uint64_t whole = span / kFull * value;
    const std::uint64_t part = (span % kFull * value + kFull / 2) / kFull;
    return static_cast<long>(static_cast<std::uint64_t>(min) + whole + part);
}

}  // namespace platform::linux_backend
