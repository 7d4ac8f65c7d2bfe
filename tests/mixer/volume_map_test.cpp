// Rounding and range edges of the volume mapping, where an off-by-one or an
// overflow would not show on the one sink the integration tests use.
#include "platform/linux/mixer/volume_map.h"

#include <gtest/gtest.h>

#include <climits>

namespace platform::linux_backend {
namespace {

TEST(VolumeMap, ChannelValueTakesTheSideOrTheRoundedAverage) {
    struct Case {
        std::uint32_t word;
        std::uint16_t left, right, other;
    };
    const Case cases[] = {
        {0x12345678, 0x5678, 0x1234, 0x3456}, {0xFFFF0000, 0x0000, 0xFFFF, 0x8000},  // the average rounds half up
        {0x00010000, 0x0000, 0x0001, 0x0001}, {0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
        {0x00000000, 0x0000, 0x0000, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(ChannelValue(c.word, ChannelSide::Left), c.left);
        EXPECT_EQ(ChannelValue(c.word, ChannelSide::Right), c.right);
        EXPECT_EQ(ChannelValue(c.word, ChannelSide::Other), c.other);
    }
}

TEST(VolumeMap, ServerVolumeRoundsToNearestAndReachesFullExactly) {
    struct Case {
        std::uint16_t value;
        std::uint32_t server;
    };
    const Case cases[] = {
        {0x0000, 0},     {0x0001, 1},     {0x6666, 26214},  // 40% exactly
        {0x7FFF, 32767}, {0x8000, 32769}, {0x9900, 39169}, {0xFFFE, 65535}, {0xFFFF, 65536},
    };
    for (const Case& c : cases) EXPECT_EQ(ServerVolume(c.value), c.server) << std::hex << c.value;
}

TEST(VolumeMap, ControlValueSpansTheWholeRange) {
    struct Case {
        std::uint16_t value;
        long min, max, expected;
    };
    const Case cases[] = {
        {0x6666, 0, 65536, 26214},
        {0x0000, 0, 31, 0},
        {0x7FFF, 0, 31, 15},
        {0x8000, 0, 31, 16},
        {0xFFFF, 0, 31, 31},
        {0x0000, -10239, 400, -10239},  // dB-like ranges below zero
        {0x8000, -10239, 400, -4919},
        {0xFFFF, -10239, 400, 400},
        {0x1234, 5, 5, 5},    // an empty range
        {0x1234, 10, 3, 10},  // a range upside down
        {0x0000, LONG_MIN, LONG_MAX, LONG_MIN},
        {0x8000, LONG_MIN, LONG_MAX, 140739635871744L},  // no overflow on the widest range
        {0xFFFE, LONG_MIN, LONG_MAX, 9223090557583032318L},
        {0xFFFF, LONG_MIN, LONG_MAX, LONG_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControlValue(c.value, c.min, c.max), c.expected)
            << std::hex << c.value << std::dec << " in [" << c.min << ", " << c.max << "]";
}

}  // namespace
}  // namespace platform::linux_backend
