// The player window's play range on the fake backend, with any track length
// and any arguments 4 and 5: the range read is the one an independent
// reading of the rules gives, a malformed number is reported once and then
// nothing is sought or played, and a range that is read is sought and played.
//
// Input: four bytes of the track length (little endian), then argument 4, a
// NUL byte and argument 5 (each up to its first NUL byte).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_backend.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/convert.h"
#include "platform/errors.h"
#include "guard/player_slot.h"
#include "player/play_range.h"
#include "player/player_window.h"

namespace {

struct Expected {
    std::int32_t start = 0;
    std::int32_t end = 0;
    bool once = false;
    bool failed = false;
};

std::optional<std::int32_t> Convert(const std::string& text) {
    try {
        return platform::StrToInt(text);
    } catch (const platform::EConvertError&) {
        return std::nullopt;
    }
}

std::int32_t Magnitude(std::int32_t value) {
    if (value == INT32_MIN) return value;  // two's complement: it has no positive twin
    return value < 0 ? -value : value;
}

// The range as the rules give it; `range` holds the non-empty arguments
// from argument 4 on.
Expected Reference(std::int32_t length, const std::vector<std::string>& range) {
    Expected e;
    e.end = length;
    if (!range.empty()) {
        const auto start = Convert(range[0]);
        if (!start) {
            e.failed = true;
            return e;
        }
        e.start = *start;
        if (range.size() > 1) {
            const std::string& text = range[1];
            const bool once = text[0] == '!';
            const auto end = Convert(once ? text.substr(1) : text);
            if (!end) {
                e.failed = true;
                return e;
            }
            e.end = *end;
            e.once = once;
        }
    }
    e.end = Magnitude(e.end);
    e.start = Magnitude(e.start);
    if (!(e.end > e.start && length >= e.end)) e.end = length;
    return e;
}

std::string Piece(const std::uint8_t*& data, const std::uint8_t* end) {
    const std::uint8_t* stop = data;
    while (stop < end && *stop != 0) ++stop;
    std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(stop - data));
    data = stop < end ? stop + 1 : stop;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t bits = 0;
    std::memcpy(&bits, data, 4);
    const auto length = static_cast<std::int32_t>(bits);
    const std::uint8_t* at = data + 4;
    const std::uint8_t* end = data + size;
    const std::string argument4 = Piece(at, end);
    const std::string argument5 = Piece(at, end);

    fake::FakeBackend fb;
    fb.sys().executable = "/games/quest/music/kelvorix";
    fb.sys().cwd = "/games/quest/music";
    fb.sys().folders[".."] = {"quest.exe"};
    fb.sys().files = {"/games/quest/music/theme.mid"};
    fb.sys().processes = {{1, "init"}, {500, "quest.exe"}, {1000, "kelvorix"}};
    fb.sequencer.length = length;

    std::vector<std::string> arguments = {"theme.mid", "80", "70", argument4, argument5};
    std::vector<std::string> range;
    for (const std::string& a : {argument4, argument5}) {
        if (!a.empty()) range.push_back(a);
    }
    const Expected expected = Reference(length, range);

    // The player window is created as start-up creates it; its creation
    // handler reads the range. No message loop runs.
    ProgramWindows windows;
    // Never claimed: the player plays on it as on a slot that cannot be used.
    PlayerSlot slot;
    PlayRange read;
    const int code = fb.RunWith(arguments, [&](platform::Application& application) {
        const platform::CommandLine commandLine = platform::CommandLine::FromSystem();
        application.SetTitle("Kelvorix");
        application.Initialize();
        application.CreateForm(windows.player, application, commandLine, windows, slot);
        read = windows.player->Range();
    });
    if (code != 0) std::abort();

    if (read.start != expected.start || read.end != expected.end || read.playOnce != expected.once) {
        std::abort();
    }
    const std::size_t boxes = fb.CallsStartingWith("Box ").size();
    const bool sought = fb.Called("Seek " + std::to_string(expected.start));
    const bool played = fb.Called("Play");
    if (expected.failed) {
        if (boxes != 1 || !fb.CallsStartingWith("Seek").empty() || played) std::abort();
    } else {
        if (boxes != 0 || !sought || !played) std::abort();
    }
    return 0;
}
