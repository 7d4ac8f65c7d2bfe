// A 16-bit PCM WAV file written as it plays: the header's sizes are brought
// up to date after every block, so that the file is a valid WAV while it
// grows and after it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::sequencer {

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter() { Close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or empties) the file and writes a header of no data.
    bool Open(const std::string& path, int sampleRate, int channels);
    // Appends interleaved samples. A failed write (a full disk) or a file at
    // the format's size limit ends the writing; the header stays valid.
    void Append(const std::int16_t* samples, std::size_t count);
    void Close();

    std::uint64_t dataBytes() const { return dataBytes_; }

private:
    void UpdateSizes();

    int fd_ = -1;
    bool failed_ = false;
    std::uint64_t dataBytes_ = 0;
};

}  // namespace platform::sequencer
