// A volume word as the sound server's per-channel volume of a channel map.
#pragma once

#include <pulse/volume.h>

#include <cstdint>

#include "platform/linux/mixer/volume_map.h"

namespace platform::linux_backend {

// Rear, side and top channels take the value of the front channel on their own side; a position
// that no case names falls to Other, which makes ChannelValue average the two halves.
inline ChannelSide SideOf(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_LEFT:
        case PA_CHANNEL_POSITION_REAR_LEFT:
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        case PA_CHANNEL_POSITION_SIDE_LEFT:
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return ChannelSide::Left;
        case PA_CHANNEL_POSITION_FRONT_RIGHT:
        case PA_CHANNEL_POSITION_REAR_RIGHT:
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        case PA_CHANNEL_POSITION_SIDE_RIGHT:
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return ChannelSide::Right;
        default: return ChannelSide::Other;
    }
}

// For word 0x0000FFFF a stereo map gets 0x10000 on the left and 0 on the right; a mono map gets
// the average 32768, which ServerVolume turns into 32769.
inline pa_cvolume VolumeFor(const pa_channel_map& map, std::uint32_t word) {
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    // pa_cvolume_init leaves the count at 0, so it has to be set from the map.
    volume.channels = map.channels;
    for (unsigned i = 0; i < map.channels; ++i) volume.values[i] = ServerVolume(ChannelValue(word, SideOf(map.map[i])));
    return volume;
}

}  // namespace platform::linux_backend
