// The music's playback stream on the sound server.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/sequencer/audio_output.h"

namespace platform::sequencer {

// A playback stream on the sound server, named "Kelvorix"; null when no
// server answers within `limit`. A corked stream plays nothing until it is
// released: what is written meanwhile waits on the server, ready to sound.
// With a volume, the stream is made with it as its own volume; without one,
// the server gives it the one it remembers.
std::unique_ptr<BlockOutput> ConnectPulseOutput(std::chrono::milliseconds limit, bool corked,
                                                std::optional<StereoVolume> volume);

}  // namespace platform::sequencer
