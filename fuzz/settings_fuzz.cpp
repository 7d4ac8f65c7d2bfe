// Any bytes as a kelvorix.conf: the parse never crashes or reads past the
// text, every warning is one line that names the file and a line of it, and
// every value is one that a line of the text set, for a known key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/settings.h"

namespace {

using platform::linux_backend::kSettingKeys;
using platform::linux_backend::SettingsFile;

constexpr const char* kName = "/games/quest/music/kelvorix.conf";

bool IsLineBreakOrControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// True when `value` is the trimmed text after the "=" of some line of `text`.
bool SetByALine(std::string_view text, const std::string& value) {
    std::size_t at = text.find(value);
    while (at != std::string_view::npos) {
        const std::size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t from = lineStart == std::string_view::npos || at == 0 ? 0 : lineStart + 1;
        if (text.substr(from, at - from).find('=') != std::string_view::npos) return true;
        at = text.find(value, at + 1);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SettingsFile file = SettingsFile::Parse(text, kName);

    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    if (size > 0 && text.back() != '\n') ++lines;

    const std::string prefix = std::string("kelvorix: ") + kName + ":";
    for (const std::string& warning : file.warnings()) {
        if (warning.compare(0, prefix.size(), prefix) != 0) std::abort();
        // The line it names is a line of the text.
        std::size_t at = prefix.size();
        std::size_t line = 0;
        while (at < warning.size() && warning[at] >= '0' && warning[at] <= '9' && line <= lines) {
            line = line * 10 + static_cast<std::size_t>(warning[at++] - '0');
        }
        if (line == 0 || line > lines || warning.compare(at, 2, ": ") != 0) std::abort();
        // One line of plain text: the text's own bytes never break it or steer a terminal.
        for (const char c : warning) {
            if (IsLineBreakOrControl(c)) std::abort();
        }
    }
    if (file.path() != kName) std::abort();

    for (const auto& key : kSettingKeys) {
        const auto value = file.Value(key.key);
        if (!value) continue;
        if (value->empty()) std::abort();
        if (value->find('\n') != std::string::npos) std::abort();
        const char first = value->front(), last = value->back();
        if (first == ' ' || first == '\t' || last == ' ' || last == '\t' || last == '\r') std::abort();
        if (!SetByALine(text, *value)) std::abort();
    }
    return 0;
}
