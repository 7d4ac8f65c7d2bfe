/*
 * Builds the command line that has a shell run the Linux program, and reads back what the script
 * and the program write to the status file. ShellLine puts its parts through QuotedForWine, the
 * script's text included. ReadStatus takes the whole text at each call and keeps nothing between
 * calls.
 */
#include "platform/windows/drop_in/linux_start.h"

#include <cstdlib>

namespace platform::wine_drop_in {

// The shift leaves the program's own arguments alone in "$@". Testing for the file before adding
// "ended" keeps the script from making it anew once it has been removed.
const wchar_t* const kShellScript =
    L"s=$KELVORIX_STATUS_FILE; p=$1; shift; "
    L"[ -n \"$p\" ] || p=$(command -v kelvorix) || p=/usr/bin/kelvorix; "
    L"if [ -f \"$p\" ] && [ -x \"$p\" ]; then "
    L"echo started >>\"$s\"; \"$p\" \"$@\"; c=$?; [ ! -f \"$s\" ] || echo \"ended $c\" >>\"$s\"; exit $c; "
    L"fi; echo missing >>\"$s\"; exit 127";

std::wstring QuotedForWine(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    // Held back until the next character decides: one backslash before a quote becomes three and
    // the quote, one before a letter stays one.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Those before the closing quote are doubled too.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring ShellLine(const std::wstring& shell, const std::wstring& program,
                       const std::vector<std::wstring>& arguments) {
    // The word after the script becomes the shell's $0, so the program's path is $1, present as ""
    // even when empty.
    std::wstring line =
        QuotedForWine(shell) + L" -c " + QuotedForWine(kShellScript) + L" kelvorix-wine " + QuotedForWine(program);
    for (const std::wstring& argument : arguments) line += L" " + QuotedForWine(argument);
    return line;
}

std::string HostArgumentsText(const std::vector<std::string>& hostArguments) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::string& argument : hostArguments) {
        if (!text.empty()) text += ' ';
        for (const char c : argument) {
            // Unsigned, so that both digit indexes stay within 0 to 15: byte 0xE9 becomes %E9.
            const auto byte = static_cast<unsigned char>(c);
            if (byte > ' ' && byte <= '~' && c != '%') {
                text += c;
            } else {
                text += '%';
                text += digits[byte >> 4];
                text += digits[byte & 15];
            }
        }
    }
    return text;
}

namespace {

// CODE of "WORD CODE", or false.
bool CodeAfter(const std::string& line, const char* word, int& code) {
    const std::string prefix = std::string(word) + " ";
    // A word without a code is refused here, since strtol would give 0 for it with nothing left
    // over.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size()) return false;
    char* end = nullptr;
    const long value = std::strtol(line.c_str() + prefix.size(), &end, 10);
    if (end == nullptr || *end != '\0') return false;
    code = static_cast<int>(value);
    return true;
}

}  // namespace

Status ReadStatus(const std::string& text) {
    Status status;
    std::size_t start = 0;
    // A half-written "ended 1" of "ended 12" waits for its newline.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (CodeAfter(line, "exit", status.code) || CodeAfter(line, "ended", status.code)) {
            status.stage = Status::Stage::Ended;
            return status;
        }
        if (line == "missing") {
            status.stage = Status::Stage::Missing;
            return status;
        }
        if (line == "running") status.stage = Status::Stage::Running;
        // A "started" read after "running" must not take the stage back.
        if (line == "started" && status.stage == Status::Stage::Nothing) status.stage = Status::Stage::Started;
    }
    return status;
}

}  // namespace platform::wine_drop_in
