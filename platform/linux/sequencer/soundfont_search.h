// Where the synthesizer's SoundFont comes from: the first place of a fixed
// list at which a file exists. The list: the soundfont setting from the
// environment (KELVORIX_SOUNDFONT), then from kelvorix.conf; the library's own
// default SoundFont; then the places where distributions put a General MIDI
// SoundFont.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/settings.h"

namespace platform::linux_backend::sequencer {

struct SoundFontPlace {
    std::string path;
    std::string origin;  // "KELVORIX_SOUNDFONT", "soundfont in /x/kelvorix.conf", ... ; empty for the usual places
    bool setting = false;  // named by the user's or the packager's setting
};

// The places where distributions put a General MIDI SoundFont, in the order they are tried.
extern const char* const kUsualSoundFonts[5];

// The places to try, in order, each path once. A relative path from the
// settings file counts from the file's folder.
std::vector<SoundFontPlace> SoundFontPlaces(const Settings& settings, const std::optional<std::string>& libraryDefault);

struct SoundFontChoice {
    std::string path;                  // the first place at which something exists; empty when none
    std::vector<SoundFontPlace> skipped;  // places of a setting passed over because nothing is there
    std::string error;                 // when none: what was tried and how to set one
};

// Something exists at a path (a file, a folder, ...), following links.
using ExistsTest = std::function<bool(const std::string&)>;
bool PathExists(const std::string& path);

SoundFontChoice ChooseSoundFont(const std::vector<SoundFontPlace>& places, const ExistsTest& exists = PathExists);

// The library's default SoundFont (synth.default-soundfont), when it has one.
std::optional<std::string> LibraryDefaultSoundFont();

// Why the file at `path` cannot be a SoundFont ("it is a folder", "it is
// empty", ...), or empty text when it looks like one: a readable plain file
// that begins as a SoundFont (or DLS) does.
std::string SoundFontFault(const std::string& path);

}  // namespace platform::linux_backend::sequencer
