// The places where the Linux build looks for its SoundFont, in order: the
// soundfont setting from the environment (KELVORIX_SOUNDFONT), then from
// kelvorix.conf; the library's own default SoundFont; then the places where
// distributions put a General MIDI SoundFont.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/settings.h"
#include "platform/sequencer/soundfont_search.h"

namespace platform::linux_backend {

// The places where distributions put a General MIDI SoundFont, in the order they are tried.
extern const char* const kUsualSoundFonts[5];

// The places to try, in order, each path once. A relative path from the
// settings file counts from the file's folder.
std::vector<sequencer::SoundFontPlace> SoundFontPlaces(const Settings& settings,
                                                       const std::optional<std::string>& libraryDefault);

}  // namespace platform::linux_backend
