// The Linux backend's settings: environment variables, and an optional
// kelvorix.conf beside the music (the program's folder, or the working
// folder where the MIDI file was found) that a packager or a game can ship.
//
// The file holds `key = value` lines; blank lines and lines whose first
// non-blank character is "#" are ignored, and a "#" after a value belongs to
// the value (SoundFont paths may hold one). Blanks around keys and values are
// dropped, keys are matched without regard to case, an empty value counts as
// not set. A line that is not of that form, or names an unknown key, gives one
// warning naming the file and the line; the other lines still count. The
// environment wins over the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/settings_file.h"

namespace platform::linux_backend {

using platform::Environment;
using platform::FindSettingKey;
using platform::kSettingKeys;
using platform::kSettingsFileLimit;
using platform::kSettingsFileName;
using platform::SettingKey;
using platform::Settings;
using platform::SettingsFile;

// The folder (with its "/") whose kelvorix.conf counts: the folder of
// `midiFile`, the MIDI file where the program found it (in the program's
// folder, else the working folder); without one (volumes only, "exit", a
// missing file), `programFolder` when it holds a settings file, else
// `workingFolder` when that does, else `programFolder`. So a program reached
// through PATH or a wrapper script reads the file beside the game's music.
std::string SettingsFolder(const std::string& programFolder, const std::string& workingFolder,
                           const std::string& midiFile);

// The settings of this process: the environment and kelvorix.conf of the
// SettingsFolder of its command line, read on first use, when the file's
// warnings go to standard error once.
const Settings& ProcessSettings();

// Shorthand for ProcessSettings().Get(key).
std::optional<std::string> Setting(std::string_view key);

}  // namespace platform::linux_backend
