// The Linux backend's settings: environment variables, and an optional
// kelvorix.conf beside the executable that a packager or a game can ship.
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

// The settings of this process: the environment and kelvorix.conf beside
// the executable, read on first use, when the file's warnings go to standard
// error once.
const Settings& ProcessSettings();

// Shorthand for ProcessSettings().Get(key).
std::optional<std::string> Setting(std::string_view key);

}  // namespace platform::linux_backend
