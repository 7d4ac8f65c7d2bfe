/*
 * Lowers ASCII letters and splits paths, asking the current backend which characters delimit a
 * path.
 */
#include "platform/text.h"

#include "platform/backend.h"

namespace platform {

std::string LowerCase(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

namespace {
// Returns the index just past the last delimiter, or 0 without one, so that the two extractors
// split a path without loss: where "/" delimits, `a/b.mid` gives `a/` and `b.mid`.
std::size_t AfterLastDelimiter(const std::string& path) {
    System& system = CurrentBackend().system();
    for (std::size_t i = path.size(); i > 0; --i) {
        if (system.IsPathDelimiter(path[i - 1])) return i;
    }
    return 0;
}
}  // namespace

std::string ExtractFilePath(const std::string& path) { return path.substr(0, AfterLastDelimiter(path)); }

std::string ExtractFileName(const std::string& path) { return path.substr(AfterLastDelimiter(path)); }

char PathDelim() { return CurrentBackend().system().PathDelimiter(); }

bool IsPathDelimiter(char c) { return CurrentBackend().system().IsPathDelimiter(c); }

}  // namespace platform
