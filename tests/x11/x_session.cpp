/*
 * Runs a private Xvfb, and openbox when asked, as child processes of the test. Start launches the
 * server, learns the display number through a pipe, builds the display string from it, and then
 * probes the window manager with a real window until that window gets framed. Both process ids
 * live in the session and hold -1 when there is nothing to reap, which lets Stop, KillServer and
 * EndServer be called repeatedly and in any order. RunCommand and HaveProgram keep no state and
 * work without a session.
 */
#include "tests/x11/x_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kelvorix_test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(3);

// Forks a child that dies with the test process, and execs argv there.
pid_t Spawn(const std::vector<std::string>& args, const std::string& display, int keepFd) {
    const pid_t pid = fork();
    // The parent leaves here with the child's pid, or with -1 when fork failed, so callers must
    // check for a positive value.
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // Inherited descriptors would otherwise stay open across exec. The exception is the pipe end
    // Xvfb writes its number to; passing -1 as keepFd matches nothing and closes them all.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) close(fd);
    }
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process. The exit also closes the child's pipe end, so ReadDisplayNumber sees end
    // of file instead of waiting out its deadline.
    _exit(127);
}

// Waits for a child to end, killing it when it overstays.
void Reap(pid_t& pid, int signal) {
    // Besides skipping finished children, this keeps -1 away from kill, where it would signal
    // every process the user may signal.
    if (pid <= 0) return;
    kill(pid, signal);
    const auto deadline = Clock::now() + kStopTimeout;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the number may be reused by an unrelated process, so the caller's copy is
    // cleared through the reference.
    pid = -1;
}

// Reads the display number that Xvfb writes when it is ready.
bool ReadDisplayNumber(int fd, std::string& number) {
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        pollfd descriptor{fd, POLLIN, 0};
        // Short waits let the loop recheck the deadline even when nothing arrives.
        if (poll(&descriptor, 1, 100) <= 0) continue;
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got <= 0) return false;
        // The newline marks the number as complete: the bytes 9, 9, newline yield "99", while a
        // lone newline counts as failure.
        if (c == '\n') return !number.empty();
        number += c;
    }
    return false;
}

// openbox announces itself before it handles map requests, and one made in
// between is lost. Ready means: a probe window that is mapped now gets
// framed (reparented) before the deadline.
bool WindowManagerReady(const std::string& display, Clock::time_point deadline) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return false;
    const Window root = DefaultRootWindow(connection);
    const Window probe = XCreateSimpleWindow(connection, root, 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(connection, probe, StructureNotifyMask);
    XMapWindow(connection, probe);
    XSync(connection, False);
    bool framed = false;
    while (!framed && Clock::now() < deadline) {
        Window rootOut = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // A mapped window stays a direct child of the root until the window manager wraps it in a
        // frame, so a different parent proves the map request was handled.
        if (XQueryTree(connection, probe, &rootOut, &parent, &children, &count) != 0) framed = parent != root;
        if (children != nullptr) XFree(children);
        if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyWindow(connection, probe);
    XSync(connection, False);
    XCloseDisplay(connection);
    return framed;
}

}  // namespace

bool HaveProgram(const std::string& name) {
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Equality is allowed so that a PATH ending in a colon gets one last, empty entry, which is
    // skipped like any other empty one.
    while (start <= folders.size()) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

bool XSession::StartServer(std::string& number) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    server_ = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", "-noreset"},
                    "", pipeFds[1]);
    // The parent must drop its write end before reading; while it stayed open, a server that died
    // early would never produce end of file.
    close(pipeFds[1]);
    const bool ready = server_ > 0 && ReadDisplayNumber(pipeFds[0], number);
    close(pipeFds[0]);
    if (!ready) Reap(server_, SIGKILL);
    return ready;
}

bool XSession::Start(bool windowManager, std::string& error) {
    // Servers started at the same moment can race for one display number and
    // one of them gives up; another try then finds a free one.
    std::string number;
    for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
        // A failed try may leave some digits behind, which would end the loop as if it had
        // succeeded.
        if (!StartServer(number)) number.clear();
    }
    if (number.empty()) {
        error = "Xvfb did not start";
        Stop();
        return false;
    }
    display_ = ":" + number;
    if (!windowManager) return true;

    windowManager_ = Spawn({"openbox", "--sm-disable"}, display_, -1);
    // A probe mapped too early is lost, so each try gets a second.
    const auto deadline = Clock::now() + kStartTimeout;
    while (!WindowManagerReady(display_, std::min(deadline, Clock::now() + std::chrono::seconds(1)))) {
        if (Clock::now() > deadline) {
            error = "openbox did not start";
            Stop();
            return false;
        }
    }
    return true;
}

void XSession::Stop() {
    // The window manager goes first, while the server it is connected to still runs.
    Reap(windowManager_, SIGTERM);
    Reap(server_, SIGTERM);
}

void XSession::KillServer() { Reap(server_, SIGKILL); }

void XSession::EndServer() { Reap(server_, SIGTERM); }

std::string RunCommand(const std::string& display, const std::string& command) {
    const std::string line = "DISPLAY=" + display + " timeout 10 " + command + " 2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

}  // namespace kelvorix_test
