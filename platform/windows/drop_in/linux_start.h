// How the drop-in starts the Linux program and reads its end: the command
// line that Wine splits into the Linux program's arguments, the host's bytes
// of the arguments for what the program writes back, and the status file's
// text. Plain text work, apart from Wine's own calls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::wine_drop_in {

// The longest command line a process can be given, without its terminating NUL.
inline constexpr std::size_t kLongestLine = 32766;

// `argument` in quotes, so that Wine's split of a Linux program's command
// line (backslashes escape a quote, as C programs on Windows split) gives it
// back as it is, blanks, quotes and backslashes included.
std::wstring QuotedForWine(const std::wstring& argument);

// The shell's script that runs the Linux program: `program` when it is not
// empty, else the first "kelvorix" on the PATH the shell inherits, else
// /usr/bin/kelvorix. It adds a line to the status file before the program
// starts ("started"), after it ends ("ended CODE", its exit code), or in its
// place when there is none to run ("missing"), so that the end of a program
// that never writes the status file is seen at once.
extern const wchar_t* const kShellScript;

// The command line that runs `shell` (the Windows name of /bin/sh) with the
// script, the Linux path of `program` (or empty) and `arguments`.
std::wstring ShellLine(const std::wstring& shell, const std::wstring& program,
                       const std::vector<std::wstring>& arguments);

// The host's bytes of each argument as one text of printable ASCII:
// every byte outside '!' to '~', and '%', as %XX, the arguments separated by
// one blank (no argument is empty).
std::string HostArgumentsText(const std::vector<std::string>& hostArguments);

// What the status file says: the Linux program writes "running" from its
// start and "exit CODE" at its end (each time in the place of what was
// there), the script adds its lines.
struct Status {
    enum class Stage {
        Nothing,  // nothing has run yet
        Started,  // the script runs (the program too, perhaps)
        Running,  // the program holds the file
        Ended,    // the program has ended with `code`
        Missing,  // no program to run
    };
    Stage stage = Stage::Nothing;
    int code = 0;
};
// Reads the text: its first complete "exit CODE" or "ended CODE" line ends
// the wait; a line counts once its newline is there.
Status ReadStatus(const std::string& text);

}  // namespace platform::wine_drop_in
