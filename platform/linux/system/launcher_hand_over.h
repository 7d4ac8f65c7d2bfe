// What a launcher that stands for the program elsewhere (the drop-in of a
// Windows game under Wine) hands over besides the status file: the bytes of
// the arguments as the game gave them, and a lock that it holds for as long
// as it runs, so that the program ends when it is ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::linux_backend {

// The names of the environment variables.
inline constexpr const char* kHostArgumentsVariable = "KELVORIX_HOST_ARGUMENTS";
inline constexpr const char* kLauncherLockVariable = "KELVORIX_LAUNCHER_LOCK";

// The host's bytes of `count` arguments from `text`: each argument with its
// bytes outside '!' to '~' (and '%') as %XX, one blank between two. False,
// with `arguments` left empty, when the text does not hold `count` of them.
bool ReadHostArguments(const std::string& text, std::size_t count, std::vector<std::string>& arguments);

// Watches the lock that the launcher holds on the file `path` (nothing when
// `path` is empty) and calls `ended` on a thread of its own once the lock is
// gone. A file that cannot be opened, or that nobody holds a lock on when the
// watch begins, is left alone with one warning on standard error. The watch
// lasts as long as the process.
void WatchLauncher(const std::string& path, std::function<void()> ended);

// Ends the process at once, as a process ended by another is.
[[noreturn]] void EndWithLauncher();

}  // namespace platform::linux_backend
