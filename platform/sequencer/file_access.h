// Files named by UTF-8 paths, the same on every system: on Windows through
// the wide calls (so that any letter of a path reaches the file), elsewhere
// through the usual ones. Handles are not inherited by programs started later.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::sequencer {

// Opened for reading bytes; null with errno set when it cannot be.
std::FILE* OpenForReading(const std::string& path);
// Created or emptied for writing bytes: a descriptor for write(), or -1 with errno set.
int OpenForWriting(const std::string& path);
// Writes all of `size` bytes at `offset` without moving the descriptor's own position.
bool WriteAt(int fd, const void* data, std::size_t size, std::int64_t offset);

bool SeekFile(std::FILE* file, std::int64_t offset, int origin);
std::int64_t TellFile(std::FILE* file);

struct PathStatus {
    enum class Kind { Missing, File, Folder, Other } kind = Kind::Missing;
    std::uint64_t size = 0;
    int error = 0;  // errno of a failed look
};
// What lies at a path, links followed.
PathStatus LookAt(const std::string& path);

}  // namespace platform::sequencer
