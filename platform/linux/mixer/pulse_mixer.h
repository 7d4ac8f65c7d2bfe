// Output volumes through the sound server (libpulse).
//
// PulseVolumes keeps one connection for all of its calls until told to let it
// go; the free functions open their own and close it before they return.
// Every wait is bounded by one deadline per call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform::linux_backend {

// How a call to the sound server went.
enum class PulseOutcome {
    Done,      // the server answered (whatever it answered)
    NoServer,  // no server could be reached: the caller may use ALSA instead
    GaveUp,    // a server was reached but refused, vanished or did not answer in time
};

struct PulseLimits {
    std::chrono::milliseconds connect{1000};  // to reach a ready connection
    std::chrono::milliseconds overall{1500};  // for the whole call
};

// The application name whose streams carry the music, and the key under which
// the server remembers their volume for later streams.
inline constexpr const char* kMusicApplication = "Kelvorix";
inline constexpr const char* kMusicRestoreKey = "sink-input-by-application-name:Kelvorix";

class Session;

// The volume calls of one connection, made when the first call needs it and
// kept while it stays ready (a broken one is made anew by the next call).
class PulseVolumes {
public:
    explicit PulseVolumes(const PulseLimits& limits = {});
    ~PulseVolumes();
    PulseVolumes(const PulseVolumes&) = delete;
    PulseVolumes& operator=(const PulseVolumes&) = delete;

    // True in `exists` when the server has a default sink.
    PulseOutcome DefaultSinkExists(bool& exists);
    // Sets the default sink's volume from a volume word.
    PulseOutcome SetDefaultSinkVolume(std::uint32_t word);
    // Sets every music stream's volume from a volume word and stores it as
    // the remembered volume of later music streams.
    PulseOutcome SetMusicVolume(std::uint32_t word);

    // Closes the connection; a later call makes a new one. Every connection
    // maps the server's memory pools (about 256 MB of address space), so one
    // that has nothing more to do should not stay.
    void Release();

    // How many connections were begun so far.
    int Connections() const;

private:
    std::unique_ptr<Session> session_;
};

// The same, each on a connection of its own.
// True in `exists` when the server has a default sink.
PulseOutcome PulseDefaultSinkExists(bool& exists, const PulseLimits& limits = {});
// Sets the default sink's volume from a volume word.
PulseOutcome PulseSetDefaultSinkVolume(std::uint32_t word, const PulseLimits& limits = {});
// Sets every music stream's volume from a volume word and stores it as the
// remembered volume of later music streams.
PulseOutcome PulseSetMusicVolume(std::uint32_t word, const PulseLimits& limits = {});

}  // namespace platform::linux_backend
