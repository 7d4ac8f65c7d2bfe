// Where the synthesizer's SoundFont comes from: the first place of a fixed
// list at which a loadable SoundFont lies. The list: the soundfont setting from the
// environment (KELVORIX_SOUNDFONT), then from kelvorix.conf; the library's own
// default SoundFont; then the places where distributions put a General MIDI
// SoundFont.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/settings.h"

namespace platform::sequencer {

using linux_backend::Settings;

struct SoundFontPlace {
    std::string path;
    std::string origin;    // "KELVORIX_SOUNDFONT", "soundfont in /x/kelvorix.conf", ... ; empty for the usual places
    bool setting = false;  // named by the user's or the packager's setting
};

// The places where distributions put a General MIDI SoundFont, in the order they are tried.
extern const char* const kUsualSoundFonts[5];

// The places to try, in order, each path once. A relative path from the
// settings file counts from the file's folder.
std::vector<SoundFontPlace> SoundFontPlaces(const Settings& settings, const std::optional<std::string>& libraryDefault);

struct SoundFontChoice {
    std::string path;                     // the first place with a loadable SoundFont; empty when none
    std::vector<SoundFontPlace> skipped;  // places of a setting passed over because nothing is there
    // Places passed over because what is there cannot be loaded, with the reason.
    std::vector<std::pair<SoundFontPlace, std::string>> refused;
    std::string error;  // when none: the first that could not be loaded, else what was tried
};

// Something exists at a path (a file, a folder, ...), following links.
using ExistsTest = std::function<bool(const std::string&)>;
bool PathExists(const std::string& path);

// Why the file at `path` cannot be loaded as a SoundFont ("it is a folder",
// "it is empty", "it is cut short", ...), or empty text when it can: a
// readable plain file laid out as a SoundFont (see soundfont_check.h).
std::string SoundFontFault(const std::string& path);
using FaultTest = std::function<std::string(const std::string&)>;

SoundFontChoice ChooseSoundFont(const std::vector<SoundFontPlace>& places, const ExistsTest& exists = PathExists,
                                const FaultTest& fault = SoundFontFault);

// The library's default SoundFont (synth.default-soundfont), when it has one.
std::optional<std::string> LibraryDefaultSoundFont();

}  // namespace platform::sequencer
