/*
 * Writes 16-bit PCM samples behind a 44-byte header through a raw file descriptor. Open writes the
 * header with no data, Append adds a block at the end and then has UpdateSizes patch the two size
 * fields in place, and Close patches them once more. A negative descriptor marks a closed writer,
 * on which Append and Close do nothing.
 */
#include "platform/sequencer/wav_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sequencer/file_access.h"

namespace platform::sequencer {

namespace {

constexpr std::size_t kHeaderBytes = 44;
// The RIFF size field counts the data plus the 36 header bytes that follow it and must fit 32
// bits, so the data may reach 4294967295 - 36 = 4294967259 bytes.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// With a non-negative `at` the bytes go to that offset; otherwise they go to the file position, in
// pieces of at most 1 GiB, carrying on after short writes and interrupted calls.
bool WriteAll(int fd, const void* data, std::size_t size, std::int64_t at = -1) {
    if (at >= 0) return WriteAt(fd, data, size, at);
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const auto n = ::write(fd, p, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WavWriter::Open(const std::string& path, int sampleRate, int channels) {
    Close();
    fd_ = OpenForWriting(path);
    if (fd_ < 0) return false;
    std::uint8_t h[kHeaderBytes] = {};
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const auto ch = static_cast<std::uint32_t>(channels);
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, kHeaderBytes - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);  // PCM
    PutLe16(h + 22, ch);
    PutLe32(h + 24, rate);
    PutLe32(h + 28, rate * ch * 2);
    PutLe16(h + 32, ch * 2);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, 0);
    if (!WriteAll(fd_, h, sizeof h)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    failed_ = false;
    dataBytes_ = 0;
    return true;
}

void WavWriter::Append(const std::int16_t* samples, std::size_t count) {
    if (fd_ < 0 || failed_) return;
    const std::size_t bytes = count * sizeof(std::int16_t);
    if (dataBytes_ + bytes > kMaxDataBytes) {
        // The block is refused whole, and the flag makes later calls return early until Open
        // clears it.
        failed_ = true;
        return;
    }
    if (!WriteAll(fd_, samples, bytes)) {
        failed_ = true;
        // Whatever part of the block reached the file is counted by the header.
        off_t end = ::lseek(fd_, 0, SEEK_END);
        // A failed seek gives -1, which must not reach the unsigned subtraction.
        if (end >= static_cast<off_t>(kHeaderBytes)) dataBytes_ = static_cast<std::uint64_t>(end) - kHeaderBytes;
        UpdateSizes();
        return;
    }
    dataBytes_ += bytes;
    UpdateSizes();
}

void WavWriter::UpdateSizes() {
    std::uint8_t v[4];
    PutLe32(v, static_cast<std::uint32_t>(dataBytes_ + kHeaderBytes - 8));
    WriteAll(fd_, v, 4, 4);
    PutLe32(v, static_cast<std::uint32_t>(dataBytes_));
    WriteAll(fd_, v, 4, 40);
}

void WavWriter::Close() {
    if (fd_ < 0) return;
    UpdateSizes();
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform::sequencer
