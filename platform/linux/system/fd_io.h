// Whole reads and writes on a file descriptor, retried across signals.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>

#include <unistd.h>

namespace platform::linux_backend {

// Writes every byte; false with errno set when a write fails (EIO when one
// writes nothing).
inline bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the end of the file, a failure or `size` bytes; the number of
// bytes read.
inline std::size_t ReadUpTo(int fd, char* buffer, std::size_t size) {
    std::size_t length = 0;
    while (length < size) {
        const ssize_t n = ::read(fd, buffer + length, size - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    return length;
}

}  // namespace platform::linux_backend
