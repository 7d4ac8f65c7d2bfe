// Where the program's own files are found on Linux: the program's folder as
// it was started, names in another letter case, and the executables of a folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/value_types.h"

namespace platform::linux_backend {

// The program's path as it was started: `argv0` made absolute against `cwd`
// when it names a file through a folder (a symbolic link is kept as it is,
// so that a link in a game's folder makes that folder the program's), else
// `selfExe` (started through PATH, or argument 0 names nothing). "./" and
// "x/.." parts are taken out of the words only where no link is passed over.
std::string ProgramPathFromArgv0(const std::string& argv0, const std::string& cwd, const std::string& selfExe,
                                 const std::function<bool(const std::string&)>& isFile);

// The target of /proc/self/exe; empty when it cannot be read.
std::string SelfExecutable();

// `name` in Unicode's simple case folding, code point by code point, when it
// is UTF-8 text; else with A-Z alone folded, byte by byte.
std::string CaseFolded(const std::string& name);

// True when two names are the same in any letter case: their simple case
// foldings are equal where both are UTF-8 text, else their bytes with A-Z
// folded.
bool SameNameInAnyCase(const std::string& a, const std::string& b);

// `path` itself when something of that name exists; else the entry of its
// folder whose name equals its last part in any letter case (SameNameInAnyCase;
// the first in byte order when there are several); else `path` unchanged.
std::string CaseBlindPath(const std::string& path);

// The entries of `folder` that may be regular files carrying an execute bit:
// regular files, links and entries of unknown type, in byte order of their
// names, from the folder's listing alone (no file is looked at).
std::vector<std::string> ProgramCandidatesIn(const std::string& folder);

// The device and inode of the file at `path` when it is a regular file
// (links followed) that carries an execute bit; none otherwise.
std::optional<FileKey> ExecutableKey(const std::string& path);

// The names of the regular files of `folder` (links followed) that carry an
// execute bit, in byte order: the candidates that ExecutableKey identifies.
std::vector<std::string> ExecutablesIn(const std::string& folder);

}  // namespace platform::linux_backend
