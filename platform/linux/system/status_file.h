// The status file of a launcher that waits for the program: a Windows
// program under Wine gets no handle of a Linux process it starts, but its
// lock of a file waits on a POSIX lock that the process holds there. The
// launcher names the file in KELVORIX_STATUS_FILE; the program locks it
// from its start, writes "running", and at its end its exit code. The lock
// ends with the process, so a crash never leaves the launcher waiting.
#pragma once

#include <string>

namespace platform::linux_backend {

class StatusFile {
public:
    // Takes the file named by `path` (nothing when it is empty): a regular
    // file of this user that exists already; anything else is left alone
    // with one warning on standard error, and so is a file whose lock another
    // process still holds after a short retry (another copy named the same
    // file): this copy then runs without it.
    explicit StatusFile(const std::string& path);
    ~StatusFile();
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;

    bool Held() const { return fd_ >= 0; }
    // Writes "exit CODE"; the lock is released when the process ends.
    void Finish(int exitCode);

private:
    void Write(const std::string& text);
    int fd_ = -1;
};

// The name of the environment variable that names the status file.
inline constexpr const char* kStatusFileVariable = "KELVORIX_STATUS_FILE";

}  // namespace platform::linux_backend
