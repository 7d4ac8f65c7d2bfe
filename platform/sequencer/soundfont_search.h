// Where the synthesizer's SoundFont comes from: the first place of a list
// at which a loadable SoundFont lies. Each system makes the list (on Linux:
// the soundfont setting from the environment, then from kelvorix.conf; the
// library's own default SoundFont; then the places where distributions put a
// General MIDI SoundFont); the choice among them is the same everywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sequencer/soundfont_check.h"

namespace platform::sequencer {

struct SoundFontPlace {
    std::string path;
    std::string origin;    // "KELVORIX_SOUNDFONT", "soundfont in /x/kelvorix.conf", ... ; empty for the usual places
    bool setting = false;  // named by the user's or the packager's setting
};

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

// The release of FluidSynth that this process runs with, whose loader's
// rules the check follows.
LoaderVersion RunningLoaderVersion();

// Why the file at `path` cannot be loaded as a SoundFont ("it is a folder",
// "it is empty", "it is cut short", ...), or empty text when it can: a
// readable plain file that the running FluidSynth's loader loads (see
// soundfont_check.h).
std::string SoundFontFault(const std::string& path);
using FaultTest = std::function<std::string(const std::string&)>;

// Adds a place to `places` unless its path is empty or already there.
void AddSoundFontPlace(std::vector<SoundFontPlace>& places, std::string path, std::string origin, bool setting);

SoundFontChoice ChooseSoundFont(const std::vector<SoundFontPlace>& places, const ExistsTest& exists = PathExists,
                                const FaultTest& fault = SoundFontFault);

// The library's default SoundFont (synth.default-soundfont), when it has one.
std::optional<std::string> LibraryDefaultSoundFont();

}  // namespace platform::sequencer
