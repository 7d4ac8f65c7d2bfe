// Settings from the environment and from a settings file (kelvorix.conf)
// that a packager or a game ships beside the program.
//
// The file holds `key = value` lines; blank lines and lines whose first
// non-blank character is "#" are ignored, and a "#" after a value belongs to
// the value (SoundFont paths may hold one). Blanks around keys and values are
// dropped, keys are matched without regard to case, an empty value counts as
// not set. A line that is not of that form, or names an unknown key, gives one
// warning naming the file and the line; the other lines still count. The
// environment wins over the file. Each backend reads the file and finds the
// program's folder its own way (SettingsFile::Load is the system's).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SettingKey {
    const char* key;       // in kelvorix.conf
    const char* variable;  // in the environment
};

// Every setting there is. A new setting is one more line here.
inline constexpr SettingKey kSettingKeys[] = {
    {"soundfont", "KELVORIX_SOUNDFONT"}, {"audio", "KELVORIX_AUDIO"}, {"loop", "KELVORIX_LOOP"},
    {"wave", "KELVORIX_WAVE"},           {"host", "KELVORIX_HOST"},
};

// The name of the settings file, looked for in the folder of the MIDI file
// (on Windows, the executable's folder).
inline constexpr const char* kSettingsFileName = "kelvorix.conf";
// A settings file larger than this is refused whole.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;

// The known key's entry, or null.
const SettingKey* FindSettingKey(std::string_view key);

// What a settings file gave: values by known key, and one warning per line
// or file that was refused (each a whole line of text, without newline).
class SettingsFile {
public:
    // The values and warnings of the text of a file; `name` is how the
    // warnings call the file.
    static SettingsFile Parse(std::string_view text, const std::string& name);
    // Reads the file at `path`. A file that does not exist gives nothing; one
    // that cannot be read, is no plain file, holds NUL bytes or is larger
    // than kSettingsFileLimit gives one warning and no values. Each system
    // defines it.
    static SettingsFile Load(const std::string& path);
    // What a refused file gives: no values, the one warning that says why
    // ("cannot be read (...)", "is a folder, not a settings file", ...).
    static SettingsFile Refused(const std::string& path, const std::string& why);

    // The file's value of a known key, when it sets one.
    std::optional<std::string> Value(std::string_view key) const;
    const std::vector<std::string>& warnings() const { return warnings_; }
    // Where the file was looked for (empty when nowhere).
    const std::string& path() const { return path_; }

private:
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> warnings_;
    std::string path_;
};

// An environment lookup: the value of a variable, or null when unset.
using Environment = std::function<const char*(const char*)>;

// The settings as the environment and a settings file give them together.
class Settings {
public:
    Settings(SettingsFile file, Environment environment);

    // The value of a known key: its environment variable when set and not
    // empty, else the file's value; nothing for an unknown key.
    std::optional<std::string> Get(std::string_view key) const;
    // The key's environment variable alone, when set and not empty.
    std::optional<std::string> FromEnvironment(std::string_view key) const;
    const SettingsFile& file() const { return file_; }

private:
    SettingsFile file_;
    Environment environment_;
};

}  // namespace platform
