/*
 * Opens, positions, writes and inspects files, with one set of functions for Windows and a
 * matching one for POSIX systems. The Windows set converts paths through Wide first; the POSIX set
 * hands their bytes over unchanged. Failures come back as return values, and LookAt also copies
 * errno into its result.
 */
#include "platform/sequencer/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace platform::sequencer {

#ifdef _WIN32

namespace {

// The first call only measures, the second converts: "é.mid" is 6 bytes of UTF-8 but 5 wide
// characters. Empty text gives length 0 and an empty result.
std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

}  // namespace

std::FILE* OpenForReading(const std::string& path) { return ::_wfopen(Wide(path).c_str(), L"rb"); }

int OpenForWriting(const std::string& path) {
    return ::_wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

// Saves the position, seeks, writes and seeks back, so nothing else may use the descriptor during
// the call.
bool WriteAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    const __int64 end = ::_lseeki64(fd, 0, SEEK_CUR);
    if (end < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) return false;
    const auto* p = static_cast<const char*>(data);
    bool ok = true;
    while (size > 0) {
        const int n = ::_write(fd, p, static_cast<unsigned>(size));
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    // The seek stands first in the condition so that the position is restored after a failed write
    // too.
    return ::_lseeki64(fd, end, SEEK_SET) >= 0 && ok;
}

bool SeekFile(std::FILE* file, std::int64_t offset, int origin) { return ::_fseeki64(file, offset, origin) == 0; }
std::int64_t TellFile(std::FILE* file) { return ::_ftelli64(file); }

PathStatus LookAt(const std::string& path) {
    struct _stat64 info {};
    PathStatus status;
    if (::_wstat64(Wide(path).c_str(), &info) != 0) {
        status.error = errno;
        return status;
    }
    status.kind = (info.st_mode & _S_IFDIR)   ? PathStatus::Kind::Folder
                  : (info.st_mode & _S_IFREG) ? PathStatus::Kind::File
                                              : PathStatus::Kind::Other;
    status.size = static_cast<std::uint64_t>(info.st_size);
    return status;
}

#else

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rbe"); }

int OpenForWriting(const std::string& path) {
    // O_NOCTTY keeps a terminal named by the path from becoming the process's controlling one.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
}

bool WriteAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite may write less than asked: if 4096 of 10000 bytes are written, the next round
        // writes 5904 at an offset 4096 higher.
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Counting 0 as failure keeps the loop from spinning without progress.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool SeekFile(std::FILE* file, std::int64_t offset, int origin) {
    return ::fseeko(file, static_cast<off_t>(offset), origin) == 0;
}
std::int64_t TellFile(std::FILE* file) { return ::ftello(file); }

PathStatus LookAt(const std::string& path) {
    struct stat info {};
    PathStatus status;
    if (::stat(path.c_str(), &info) != 0) {
        // Any failure, a denied folder included, leaves kind at Missing; only error tells the
        // cases apart.
        status.error = errno;
        return status;
    }
    status.kind = S_ISDIR(info.st_mode)   ? PathStatus::Kind::Folder
                  : S_ISREG(info.st_mode) ? PathStatus::Kind::File
                                          : PathStatus::Kind::Other;
    status.size = static_cast<std::uint64_t>(info.st_size);
    return status;
}

#endif

}  // namespace platform::sequencer
