#include "platform/sequencer/midi_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sequencer/file_access.h"

namespace platform::sequencer {

namespace {

constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds per quarter note: 120 beats a minute
// Ticks beyond this cannot matter (every time is clamped long before) and keep sums from overflowing.
constexpr std::int64_t kMaxTick = std::int64_t{1} << 60;
// Offsets into the system exclusive bytes are 32-bit.
constexpr std::size_t kMaxReadableBytes = std::size_t{1} << 30;

// A bounds-checked view of big-endian bytes.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool AtEnd() const { return pos_ >= bytes_.size(); }
    std::size_t Remaining() const { return bytes_.size() - pos_; }
    bool Has(std::size_t n) const { return Remaining() >= n; }
    std::size_t Offset() const { return pos_; }

    std::uint8_t Peek() const { return bytes_[pos_]; }
    std::uint8_t Byte() { return bytes_[pos_++]; }
    std::uint32_t Be16() {
        std::uint32_t v = (std::uint32_t{bytes_[pos_]} << 8) | bytes_[pos_ + 1];
        pos_ += 2;
        return v;
    }
    std::uint32_t Be32() {
        std::uint32_t v = (std::uint32_t{bytes_[pos_]} << 24) | (std::uint32_t{bytes_[pos_ + 1]} << 16) |
                          (std::uint32_t{bytes_[pos_ + 2]} << 8) | bytes_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    std::uint32_t Le32() {
        std::uint32_t v = (std::uint32_t{bytes_[pos_ + 3]} << 24) | (std::uint32_t{bytes_[pos_ + 2]} << 16) |
                          (std::uint32_t{bytes_[pos_ + 1]} << 8) | bytes_[pos_];
        pos_ += 4;
        return v;
    }
    bool Tag(const char (&tag)[5]) {
        bool same = std::memcmp(bytes_.data() + pos_, tag, 4) == 0;
        pos_ += 4;
        return same;
    }
    std::span<const std::uint8_t> Take(std::size_t n) {
        auto part = bytes_.subspan(pos_, n);
        pos_ += n;
        return part;
    }
    // A variable-length quantity of at most four bytes; false when it is
    // longer or cut off.
    bool Vlq(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (AtEnd()) return false;
            std::uint8_t b = Byte();
            value = (value << 7) | (b & 0x7Fu);
            if (!(b & 0x80)) return true;
        }
        return false;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

struct TempoChange {
    std::int64_t tick = 0;
    std::uint32_t usPerQuarter = kDefaultTempo;
};

struct Header {
    std::uint32_t format = 0;
    std::uint32_t tracks = 0;
    std::uint32_t division = 0;
    std::size_t chunksAt = 0;
};

// Everything the tracks give before their ticks become times.
struct Parsed {
    Timeline& timeline;  // events hold their tick in `us` until the tempo map is applied
    std::vector<TempoChange> tempos;
    std::int64_t endTick = 0;
};

// Finds the Standard MIDI File inside a RIFF RMID wrapper; other bytes are
// taken as they are.
ReadError Unwrap(std::span<const std::uint8_t>& bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return ReadError::None;
    Cursor c(bytes);
    c.Take(8);
    if (!c.Tag("RMID")) return ReadError::NotMidi;
    while (c.Has(8)) {
        bool data = c.Tag("data");
        std::uint32_t size = c.Le32();
        if (size > c.Remaining()) return ReadError::NotMidi;
        if (data) {
            bytes = bytes.subspan(c.Offset(), size);
            return ReadError::None;
        }
        c.Take(size);
        if (size % 2 && c.Has(1)) c.Take(1);  // chunks are padded to even sizes
    }
    return ReadError::NotMidi;
}

bool ValidDivision(std::uint32_t division) {
    if (!(division & 0x8000)) return division != 0;
    int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    int ticksPerFrame = static_cast<int>(division & 0xFF);
    return (fps == 24 || fps == 25 || fps == 29 || fps == 30) && ticksPerFrame > 0;
}

ReadError ReadHeader(Cursor& c, Header& h) {
    if (!c.Has(14) || !c.Tag("MThd")) return ReadError::NotMidi;
    std::uint32_t length = c.Be32();
    if (length < 6 || length > c.Remaining()) return ReadError::NotMidi;
    h.format = c.Be16();
    h.tracks = c.Be16();
    h.division = c.Be16();
    c.Take(length - 6);
    h.chunksAt = c.Offset();
    if (h.format > 2 || !ValidDivision(h.division)) return ReadError::NotMidi;
    if (h.format == 2) return ReadError::Format2;
    return ReadError::None;
}

// Reads one track's events; a track that turns corrupt or is cut off ends
// at its last whole event. A track cut short by the end of the file
// (`cutByFileEnd`) may end between events, but not inside one: that file
// lost part of its music.
class TrackReader {
public:
    TrackReader(Parsed& parsed, const ReadLimits& limits) : p_(parsed), limits_(limits) {}

    ReadError Read(std::span<const std::uint8_t> body, bool cutByFileEnd) {
        Cursor c(body);
        std::int64_t tick = 0;
        std::int64_t lastTick = 0;
        ReadError error = ReadError::None;
        while (!c.AtEnd()) {
            std::uint32_t delta = 0;
            if (!c.Vlq(delta) || c.AtEnd()) {
                if (cutByFileEnd) error = ReadError::NotMidi;
                break;
            }
            tick = std::min(tick + delta, kMaxTick);
            std::uint8_t status = c.Peek();
            if (status & 0x80) {
                c.Byte();
            } else if (running_) {
                status = running_;
            } else {
                break;
            }
            Step step = status < 0xF0                        ? ChannelMessage(c, status, tick)
                        : status == 0xFF                     ? MetaEvent(c, tick)
                        : (status == 0xF0 || status == 0xF7) ? SysexPacket(c, status, tick)
                                                             : Step::Corrupt;  // no place in a file
            if (step == Step::TooMany) error = ReadError::TooManyEvents;
            if (step == Step::Corrupt && cutByFileEnd) error = ReadError::NotMidi;
            if (step == Step::Corrupt || step == Step::TooMany) break;
            lastTick = tick;
            if (step == Step::EndOfTrack) break;
        }
        AbandonSysex();
        p_.endTick = std::max(p_.endTick, lastTick);
        return error;
    }

private:
    enum class Step { Next, EndOfTrack, Corrupt, TooMany };

    Step Push(std::int64_t tick, std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::uint32_t sysex = 0) {
        if (p_.timeline.events.size() >= limits_.maxEvents) return Step::TooMany;
        p_.timeline.events.push_back(MidiEvent{tick, status, d1, d2, sysex});
        return Step::Next;
    }

    Step ChannelMessage(Cursor& c, std::uint8_t status, std::int64_t tick) {
        const int count = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change and channel pressure carry one byte
        std::uint8_t data[2] = {0, 0};
        for (int i = 0; i < count; ++i) {
            if (c.AtEnd() || (c.Peek() & 0x80)) return Step::Corrupt;
            data[i] = c.Byte();
        }
        running_ = status;
        return Push(tick, status, data[0], data[1]);
    }

    Step MetaEvent(Cursor& c, std::int64_t tick) {
        std::uint32_t length = 0;
        if (c.AtEnd()) return Step::Corrupt;
        std::uint8_t type = c.Byte();
        if (!c.Vlq(length) || !c.Has(length)) return Step::Corrupt;
        auto data = c.Take(length);
        if (type == 0x2F) return Step::EndOfTrack;
        if (type == 0x51 && length >= 3) {
            std::uint32_t tempo = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
            p_.tempos.push_back(TempoChange{tick, tempo});
        }
        return Step::Next;
    }

    // An F0 packet starts a message; F7 packets continue an unfinished one
    // (an F7 packet outside a message escapes arbitrary bytes, which are
    // not sent). The message is sent when its closing F7 arrives.
    Step SysexPacket(Cursor& c, std::uint8_t status, std::int64_t tick) {
        std::uint32_t length = 0;
        if (!c.Vlq(length) || !c.Has(length)) return Step::Corrupt;
        auto data = c.Take(length);
        auto& bytes = p_.timeline.sysexBytes;
        if (status == 0xF0) {
            AbandonSysex();
            sysexStart_ = bytes.size();
            sysexOpen_ = true;
        } else if (!sysexOpen_) {
            return Step::Next;
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
        if (data.empty() || data.back() != 0xF7) return Step::Next;
        sysexOpen_ = false;
        auto size = static_cast<std::uint32_t>(bytes.size() - sysexStart_ - 1);
        auto index = static_cast<std::uint32_t>(p_.timeline.sysex.size());
        p_.timeline.sysex.push_back(SysexMessage{static_cast<std::uint32_t>(sysexStart_), size});
        return Push(tick, kSysexStatus, 0, 0, index);
    }

    void AbandonSysex() {
        if (sysexOpen_) p_.timeline.sysexBytes.resize(sysexStart_);
        sysexOpen_ = false;
    }

    Parsed& p_;
    const ReadLimits& limits_;
    std::uint8_t running_ = 0;  // running status survives meta and sysex events, as most readers allow
    bool sysexOpen_ = false;
    std::size_t sysexStart_ = 0;
};

// a * b / d, rounded down, clamped to kMaxTimeUs; exact while d * b stays
// below 2^64 (d is at most 2997 * 255 here, b at most 10^8).
std::int64_t MulDivClamped(std::uint64_t a, std::uint64_t b, std::uint64_t d) {
    const auto max = static_cast<std::uint64_t>(kMaxTimeUs);
    const std::uint64_t q = a / d, r = a % d;
    if (b != 0 && q > max / b) return kMaxTimeUs;
    return static_cast<std::int64_t>(std::min(max, q * b + r * b / d));
}

// Ticks to microseconds: a tempo map for metrical time, a fixed rate for SMPTE time.
class TickClock {
public:
    TickClock(std::uint32_t division, std::vector<TempoChange> tempos) {
        if (division & 0x8000) {
            int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
            std::uint64_t ticksPerFrame = division & 0xFF;
            // Code 29 is 30-frame drop-frame time: 29.97 frames a second.
            num_ = fps == 29 ? 100'000'000 : 1'000'000;
            den_ = (fps == 29 ? 2997 : static_cast<std::uint64_t>(fps)) * ticksPerFrame;
            return;
        }
        ticksPerQuarter_ = division;
        std::stable_sort(tempos.begin(), tempos.end(),
                         [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
        segments_.push_back(Segment{0, 0, kDefaultTempo});
        for (const TempoChange& t : tempos) {
            Segment& last = segments_.back();
            if (t.tick == last.tick) {
                last.usPerQuarter = t.usPerQuarter;
            } else {
                segments_.push_back(Segment{t.tick, InSegment(last, t.tick), t.usPerQuarter});
            }
        }
    }

    // Ticks must come in rising order.
    std::int64_t ToUs(std::int64_t tick) {
        if (segments_.empty()) return MulDivClamped(static_cast<std::uint64_t>(tick), num_, den_);
        while (next_ + 1 < segments_.size() && segments_[next_ + 1].tick <= tick) ++next_;
        return InSegment(segments_[next_], tick);
    }

private:
    struct Segment {
        std::int64_t tick;
        std::int64_t us;
        std::uint32_t usPerQuarter;
    };

    std::int64_t InSegment(const Segment& s, std::int64_t tick) const {
        std::int64_t span = MulDivClamped(static_cast<std::uint64_t>(tick - s.tick), s.usPerQuarter, ticksPerQuarter_);
        return std::min(kMaxTimeUs, span + s.us);
    }

    std::uint64_t num_ = 1, den_ = 1;
    std::uint32_t ticksPerQuarter_ = 0;
    std::vector<Segment> segments_;
    std::size_t next_ = 0;
};

ReadError ReadTracks(Cursor& c, const Header& h, Parsed& parsed, const ReadLimits& limits) {
    std::uint32_t read = 0;
    while (read < h.tracks && c.Has(8)) {
        bool track = c.Tag("MTrk");
        std::uint32_t length = c.Be32();
        // Files of old games may overstate the last track's length: that
        // track is read up to the end of the file. Any other chunk that runs
        // past the end is no chunk at all.
        const bool cutByFileEnd = length > c.Remaining();
        if (cutByFileEnd && !track) return ReadError::NotMidi;
        auto body = c.Take(cutByFileEnd ? c.Remaining() : length);
        if (!track) continue;
        ++read;
        ReadError error = TrackReader(parsed, limits).Read(body, cutByFileEnd);
        if (error != ReadError::None) return error;
    }
    return read == 0 ? ReadError::NotMidi : ReadError::None;
}

ReadError Parse(std::span<const std::uint8_t> bytes, Timeline& timeline, const ReadLimits& limits) {
    if (ReadError e = Unwrap(bytes); e != ReadError::None) return e;
    Cursor c(bytes);
    Header header;
    if (ReadError e = ReadHeader(c, header); e != ReadError::None) return e;
    Parsed parsed{timeline, {}, 0};
    if (ReadError e = ReadTracks(c, header, parsed, limits); e != ReadError::None) return e;

    auto& events = timeline.events;
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) { return a.us < b.us; });
    TickClock clock(header.division, std::move(parsed.tempos));
    for (MidiEvent& e : events) e.us = clock.ToUs(e.us);
    // No event lies past the end tick, so the clock still runs forward.
    timeline.endUs = clock.ToUs(parsed.endTick);
    return ReadError::None;
}

}  // namespace

std::string ReadErrorText(ReadError error) {
    switch (error) {
        case ReadError::None: return "";
        case ReadError::NotFound: return "The specified file was not found";
        case ReadError::CannotOpen: return "The specified file cannot be opened";
        case ReadError::TooLarge: return "The file is too large to be a MIDI file";
        case ReadError::NotMidi: return "The file is not a valid MIDI file";
        case ReadError::Format2: return "Format 2 MIDI files are not supported";
        case ReadError::TooManyEvents: return "The MIDI file has too many events to be played";
    }
    return "The file is not a valid MIDI file";
}

ReadError ParseMidi(std::span<const std::uint8_t> bytes, Timeline& timeline, const ReadLimits& limits) {
    timeline = Timeline{};
    ReadError error = Parse(bytes, timeline, limits);
    if (error != ReadError::None) timeline = Timeline{};
    return error;
}

#ifdef _WIN32

ReadError ReadMidiFile(const std::string& path, Timeline& timeline, const ReadLimits& limits, int* systemError) {
    timeline = Timeline{};
    int why = 0;
    if (!systemError) systemError = &why;
    *systemError = 0;
    const PathStatus status = LookAt(path);
    if (status.kind == PathStatus::Kind::Missing) {
        if (status.error == ENOENT || status.error == ENOTDIR) return ReadError::NotFound;
        *systemError = status.error;
        return ReadError::CannotOpen;
    }
    if (status.kind != PathStatus::Kind::File) return ReadError::CannotOpen;
    if (status.size > std::min(limits.maxFileBytes, kMaxReadableBytes)) return ReadError::TooLarge;
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) {
        *systemError = errno;
        return ReadError::CannotOpen;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.size));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return ReadError::CannotOpen;
    return ParseMidi(bytes, timeline, limits);
}

#else

ReadError ReadMidiFile(const std::string& path, Timeline& timeline, const ReadLimits& limits, int* systemError) {
    timeline = Timeline{};
    int why = 0;
    if (!systemError) systemError = &why;
    *systemError = 0;
    // Non-blocking, so that a FIFO or a device cannot stall the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return ReadError::NotFound;
        *systemError = errno;
        return ReadError::CannotOpen;
    }
    struct stat st {};
    ReadError error = ReadError::None;
    std::vector<std::uint8_t> bytes;
    const std::size_t cap = std::min(limits.maxFileBytes, kMaxReadableBytes);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = ReadError::CannotOpen;
    } else if (static_cast<std::uint64_t>(st.st_size) > cap) {
        error = ReadError::TooLarge;
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *systemError = errno;
                error = ReadError::CannotOpen;
                break;
            }
            if (n == 0) break;  // the file shrank while it was read
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    if (error != ReadError::None) return error;
    return ParseMidi(bytes, timeline, limits);
}

#endif

}  // namespace platform::sequencer
