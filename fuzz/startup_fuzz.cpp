// Start-up on the fake backend with any command line: every run ends, with
// exit code 0 or 1, and writes nothing but the position list file inside
// "pozice". The input is the arguments separated by NUL bytes; its first
// byte chooses the situation (a host running, a display, a file that opens).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake/fake_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t situation = data[0];
    std::vector<std::string> arguments(1);
    for (std::size_t i = 1; i < size && arguments.size() <= 12; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }

    fake::FakeBackend fb;
    fb.sys().executable = "/games/quest/music/kelvorix";
    fb.sys().cwd = "/games/quest/music";
    fb.sys().folders[".."] = {"quest.exe"};
    fb.sys().files = {"/games/quest/music/theme.mid", "/games/quest/music/info"};
    fb.sys().processes = {{1, "init"}, {1000, "kelvorix"}, {2000, "kelvorix"}};
    if (situation & 1) fb.sys().processes.push_back({500, "quest.exe"});
    fb.win().available = (situation & 2) != 0;
    fb.win().foreign = {{77, "Kelvorix"}};
    if (situation & 4) fb.sequencer.openError = "The file is not a valid MIDI file";
    fb.sequencer.length = (situation & 8) ? 0 : 5000;
    // The host ends after a while, so every playing run comes to its end; an
    // "info" window is clicked.
    fb.sys().onProcessLook = [&fb] {
        if (fb.sys().now > 3000) fb.sys().processes = {{1, "init"}};
    };
    fb.win().ScheduleClick(1000, 101, 5, 5);
    fb.win().ScheduleClick(2000, 102, 5, 5);
    fb.deadlineMs = 60 * 1000;

    const int code = fb.Run(arguments);
    if (code != 0 && code != 1) std::abort();
    for (const auto& [path, bytes] : fb.sys().written) {
        if (path.rfind("pozice/save", 0) != 0 || path.find('/', 7) != std::string::npos) std::abort();
    }
    return 0;
}
