// The Standard MIDI File reader: formats 0 and 1 (and RIFF RMID wrappers
// around them) read into one timeline, all tracks merged and the tempo map
// applied, so that every event carries its time in microseconds.
//
// The reader is portable (no synthesizer, no audio) and never trusts the
// file: chunk lengths must fit the file, a track that turns corrupt ends
// where it does, and the file size, the number of events and the timeline's
// length are all capped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace platform::sequencer {

// Times are clamped to the longest position a 32-bit millisecond count holds.
inline constexpr std::int64_t kMaxTimeUs = std::int64_t{std::numeric_limits<std::int32_t>::max()} * 1000;

inline constexpr std::uint8_t kSysexStatus = 0xF0;

// One event to send to the synthesizer.
struct MidiEvent {
    std::int64_t us = 0;      // from the start of the song
    std::uint8_t status = 0;  // a channel message (0x80..0xEF), or kSysexStatus
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint32_t sysex = 0;  // for kSysexStatus: index into Timeline::sysex
};

// The bytes of one system exclusive message between its F0 and its F7.
struct SysexMessage {
    std::uint32_t offset = 0;  // into Timeline::sysexBytes
    std::uint32_t size = 0;
};

struct Timeline {
    std::vector<MidiEvent> events;  // in playing order: by time, then track, then file order
    std::vector<SysexMessage> sysex;
    std::vector<std::uint8_t> sysexBytes;
    // Time of the last event of any track, meta events (End of Track too) included.
    std::int64_t endUs = 0;

    // The length of the song in whole milliseconds.
    std::int32_t LengthMs() const { return static_cast<std::int32_t>(endUs / 1000); }
    const std::uint8_t* SysexData(const MidiEvent& e) const { return sysexBytes.data() + sysex[e.sysex].offset; }
    std::size_t SysexSize(const MidiEvent& e) const { return sysex[e.sysex].size; }
};

struct ReadLimits {
    std::size_t maxFileBytes = std::size_t{64} << 20;
    std::size_t maxEvents = 4'000'000;
};

enum class ReadError {
    None,
    NotFound,       // no such file
    CannotOpen,     // there, but not a readable plain file
    TooLarge,       // larger than ReadLimits::maxFileBytes
    NotMidi,        // not a Standard MIDI File, or a broken one
    Format2,        // a valid header of format 2
    TooManyEvents,  // more than ReadLimits::maxEvents
};

// The text the device reports for a failure.
std::string ReadErrorText(ReadError error);

// Reads a whole file's bytes. On failure `timeline` is left empty.
ReadError ParseMidi(std::span<const std::uint8_t> bytes, Timeline& timeline, const ReadLimits& limits = {});

// Reads the file at `path`; never blocks on special files.
// `systemError`, when given, receives the system's error number of a failed
// open or read (CannotOpen), else 0.
ReadError ReadMidiFile(const std::string& path, Timeline& timeline, const ReadLimits& limits = {},
                       int* systemError = nullptr);

}  // namespace platform::sequencer
