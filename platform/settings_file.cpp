/*
 * Turns the text of a settings file into values and warnings, and answers lookups from those
 * values and the environment. Parse checks each key against kSettingKeys and stores it in the
 * table's spelling, so that Value, which resolves its argument through the same table, can compare
 * exactly. Settings::Get asks the environment first and falls back to the file.
 */
#include "platform/settings_file.h"

namespace platform {

namespace {

// The carriage return is among the blanks so that lines ending in CR LF parse like those ending in
// LF; the line feed is absent because Parse splits on it first.
constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string KnownKeys() {
    std::string keys;
    for (const SettingKey& k : kSettingKeys) {
        if (!keys.empty()) keys += ", ";
        keys += k.key;
    }
    return keys;
}

// A key from the file as a warning shows it: control bytes as \xHH, so that
// the warning stays one line of text whatever the file holds.
std::string Printable(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable; a tab, 0x09, becomes
        // \x09.
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
        } else {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        }
    }
    return shown;
}

std::string FileWarning(const std::string& name, const std::string& text) { return "kelvorix: " + name + ": " + text; }

std::string LineWarning(const std::string& name, std::size_t line, const std::string& text) {
    return "kelvorix: " + name + ":" + std::to_string(line) + ": " + text;
}

}  // namespace

const SettingKey* FindSettingKey(std::string_view key) {
    for (const SettingKey& k : kSettingKeys)
        if (SameKey(key, k.key)) return &k;
    return nullptr;
}

SettingsFile SettingsFile::Parse(std::string_view text, const std::string& name) {
    SettingsFile file;
    file.path_ = name;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
    std::vector<std::size_t> setAt;                                  // the line of each value, alongside values_
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // Without a newline the rest of the text is the last line, and emptying the view ends the
        // loop. `line` stays valid because only the view moves, not the characters.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;

        const auto equals = line.find('=');
        // With no equals sign this takes the whole line, which the next test then refuses.
        const std::string_view key = Trim(line.substr(0, equals));
        if (equals == std::string_view::npos || key.empty()) {
            file.warnings_.push_back(LineWarning(name, lineNumber, "not a \"key = value\" line; the line is ignored"));
            continue;
        }
        const SettingKey* known = FindSettingKey(key);
        if (known == nullptr) {
            file.warnings_.push_back(LineWarning(
                name, lineNumber,
                "unknown key \"" + Printable(key) + "\" (known: " + KnownKeys() + "); the line is ignored"));
            continue;
        }
        // Only the first equals sign splits the line: `wave = a=b` gives the value `a=b`.
        const std::string value(Trim(line.substr(equals + 1)));
        bool replaced = false;
        // A repeated key overwrites its entry in place, so values_ holds each known key at most
        // once and setAt keeps the same indexes. An empty value overwrites too: `loop = 1`
        // followed by `loop =` leaves the key unset.
        for (std::size_t i = 0; i < file.values_.size(); ++i) {
            if (file.values_[i].first != known->key) continue;
            file.warnings_.push_back(LineWarning(name, lineNumber,
                                                 std::string("\"") + known->key + "\" was set on line " +
                                                     std::to_string(setAt[i]) + " already; this line wins"));
            file.values_[i].second = value;
            setAt[i] = lineNumber;
            replaced = true;
        }
        if (!replaced) {
            file.values_.emplace_back(known->key, value);
            setAt.push_back(lineNumber);
        }
    }
    return file;
}

SettingsFile SettingsFile::Refused(const std::string& path, const std::string& why) {
    SettingsFile refused;
    refused.path_ = path;
    refused.warnings_.push_back(FileWarning(path, why + "; the file is ignored"));
    return refused;
}

std::optional<std::string> SettingsFile::Value(std::string_view key) const {
    const SettingKey* known = FindSettingKey(key);
    if (known == nullptr) return std::nullopt;
    for (const auto& [k, v] : values_)
        if (k == known->key && !v.empty()) return v;
    return std::nullopt;
}

Settings::Settings(SettingsFile file, Environment environment)
    : file_(std::move(file)), environment_(std::move(environment)) {}

std::optional<std::string> Settings::FromEnvironment(std::string_view key) const {
    const SettingKey* known = FindSettingKey(key);
    // Going through the table first means that only the listed variables are looked up here. An
    // empty function object is caught as well, since calling one would throw.
    if (known == nullptr || !environment_) return std::nullopt;
    const char* value = environment_(known->variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> Settings::Get(std::string_view key) const {
    if (auto value = FromEnvironment(key)) return value;
    return file_.Value(key);
}

}  // namespace platform
