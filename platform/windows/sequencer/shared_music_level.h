// The MIDI volume of the synthesizer's music on Windows, shared by every copy
// of the session: a copy that only sets volumes ("nil 40 60") changes the
// music of the copy that plays, at once, as the sound server's stream volume
// does on Linux.
#pragma once

#include <memory>
#include <string>

#include "platform/sequencer/music_level.h"

namespace platform::windows_backend {

// The level kept in the session's section named `name`; where the section
// cannot be made, a level of this process alone.
std::unique_ptr<sequencer::MusicLevel> NewSharedMusicLevel(const std::string& name = "kelvorix-music-level");

}  // namespace platform::windows_backend
