// The file system calls of the Windows backend, through the wide calls with
// UTF-8 paths. Each failing call gives the system's error code (GetLastError)
// of the step that failed.
#pragma once

#include <string>
#include <vector>

namespace platform::windows_backend {

// The current folder, any length; empty with `error` set when it cannot be read.
std::string CurrentFolder(int& error);

// The names that the folder search reports for folder + "\*" + suffix, every
// attribute included, in the search's order ("." and ".." left out).
std::vector<std::string> SearchFolder(const std::string& folder, const std::string& suffix, int& error);

// An existing file that is not a folder.
bool IsExistingFile(const std::string& path);

// Makes a folder; false with `error` set when it cannot be made.
bool MakeFolder(const std::string& path, int& error);

// Writes `bytes` to a new file beside `path`, flushes it and moves it over
// `path`; returns 0 or the error code of the failing step, in which case the
// temporary file is gone and an earlier file at `path` is whole. A target
// that another program holds open, or one in a folder that takes no new
// files, is written in place instead (created over with normal attributes,
// others allowed to read it while it is written, flushed), so that the save
// succeeds wherever creating the file would. A hidden, system or read-only
// target is refused with ERROR_ACCESS_DENIED and left as it is.
int ReplaceWithBytes(const std::string& path, const std::string& bytes);

// The folder part of a path: up to and including its last "\", "/" or ":".
std::string FolderPart(const std::string& path);

}  // namespace platform::windows_backend
