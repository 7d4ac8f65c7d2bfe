// Files and folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/value_types.h"

namespace platform {

std::string GetCurrentDir();

// The folder search: the file names matching "<folder><delimiter>*<suffix>"
// (the suffix compared without regard to letter case), folders and hidden
// entries included, in the system's order.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& suffix);

// The path of the file `name` that belongs in `folder` (ending in its
// delimiter), where the system finds it; empty when it finds none, with the
// paths it looked at in `tried`.
std::string FindNamedFile(const std::string& folder, const std::string& name, std::vector<std::string>& tried);

// The entries of `folder` that may be programs the system runs by a mark of
// their own rather than by their extension, in name order (none on some
// systems), found without looking at each file.
std::vector<std::string> FindProgramCandidates(const std::string& folder);

// The key of the file at `path` when the system runs it as a program by its
// mark (see FindProgramCandidates); none when it does not.
std::optional<FileKey> IdentifyExecutable(const std::string& path);

// The key of the file at `path`, where the system tells files apart.
std::optional<FileKey> IdentifyFile(const std::string& path);

// The host's further executables named in the settings (names or full paths).
std::vector<std::string> NamedHostExecutables();

// One line of text on the standard error stream, where there is one.
void WriteErrorLine(const std::string& text);

// True for an existing file; false for a folder or a missing or unusable path.
bool FileExists(const std::string& path);

// Makes a folder. Whether it succeeded is returned; no error is raised.
bool CreateDir(const std::string& path);
// Makes a folder unless something of its name exists; raises EInOutError,
// naming the folder where the system names paths in its errors, when it can
// be made for another reason.
void CreateDirUnlessPresent(const std::string& path);

// Raises EInOutError with the system's error for a file name that is not valid.
[[noreturn]] void RaiseInvalidFileName();

// A text file written from start to end and closed. Bytes are collected and
// reach the file when it is closed, replacing any earlier file of the name
// as a whole; a failure raises EInOutError (naming the file where the
// system names paths in its errors) and leaves an earlier file as it was.
class TextFileWriter {
public:
    explicit TextFileWriter(std::string path);
    void Write(const std::string& bytes);
    void Close();

private:
    std::string path_;
    std::string bytes_;
};

}  // namespace platform
