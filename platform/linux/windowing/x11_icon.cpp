/*
 * Turns a 16 by 16 character pattern into the pixel list of a window icon at three sizes. Each
 * character becomes one colour, each pattern cell becomes a square block of pixels, and the sizes
 * follow one another in a single list that is built on the first call and shared by later ones.
 */
#include "platform/linux/windowing/x11_icon.h"

#include <cstdint>

namespace platform::linux_backend::x11 {

namespace {

// '.' transparent, 'b' the blue ground, 'e' its edge, 'w' the note.
constexpr int kSide = 16;
constexpr const char* kPattern[kSide] = {
    "..eeeeeeeeeeee..", ".ebbbbbbbbbbbbe.", "ebbbbbbbwwbbbbbe", "ebbbbbbbwwwwbbbe",
    "ebbbbbbbwbbwwwbe", "ebbbbbbbwbbbbwwe", "ebbbbbbbwbbbbbwe", "ebbbbbbbwbbbbbbe",
    "ebbbbbbbwbbbbbbe", "ebbbbbbbwbbbbbbe", "ebbbwwwwwbbbbbbe", "ebbwwwwwwbbbbbbe",
    "ebbwwwwwwbbbbbbe", "ebbbwwwwbbbbbbbe", ".ebbbbbbbbbbbbe.", "..eeeeeeeeeeee..",
};

std::uint32_t Color(char c) {
    switch (c) {
        case 'b': return 0xFF2A4D8Fu;
        case 'e': return 0xFF1C3566u;
        case 'w': return 0xFFFFFFFFu;
        default: return 0x00000000u;
    }
}

// Integer division repeats each pattern cell: at scale 3 the side is 48, so x = 47 reads column
// 15, the last.
void AppendScaled(std::vector<long>& out, int scale) {
    const int side = kSide * scale;
    out.push_back(side);
    out.push_back(side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) out.push_back(static_cast<long>(Color(kPattern[y / scale][x / scale])));
}

}  // namespace

const std::vector<long>& IconProperty() {
    static const std::vector<long> property = [] {
        std::vector<long> out;
        for (int scale : {1, 2, 3}) AppendScaled(out, scale);
        return out;
    }();
    return property;
}

}  // namespace platform::linux_backend::x11
