// A private X server for tests: Xvfb on a free display number, optionally
// with openbox as window manager, stopped (or killed) by the test.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvorix_test {

// True when a program of that name is on PATH.
bool HaveProgram(const std::string& name);

class XSession {
public:
    XSession() = default;
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession() { Stop(); }

    // Starts Xvfb (1024x768x24) and, when asked, openbox, waiting for each to
    // be ready (bounded). On failure `error` says why.
    bool Start(bool windowManager, std::string& error);
    // Ends openbox and the server and waits for them (bounded).
    void Stop();
    // Kills the server at once, as a crash would.
    void KillServer();
    // Ends the server with SIGTERM, as a desktop that logs out does: it says
    // goodbye to its clients, closing their connections, and waits for it.
    void EndServer();

    // ":N"
    const std::string& display() const { return display_; }

private:
    // One try at starting Xvfb; fills the display number when it is ready.
    bool StartServer(std::string& number);

    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    std::string display_;
};

// Runs a shell command with DISPLAY set, bounded to a few seconds; returns
// its standard output (empty when it failed or timed out).
std::string RunCommand(const std::string& display, const std::string& command);

}  // namespace kelvorix_test
