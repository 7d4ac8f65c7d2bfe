// Where the rendered audio goes: the choice that KELVORIX_AUDIO makes, and
// the outputs that the device's own audio thread drives block by block
// (a WAV file, or silence kept in real time, here; a system's own stream
// in its backend). FluidSynth's drivers are the other kind: they call the
// device back instead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sequencer/music_level.h"

namespace platform::sequencer {

struct AudioSetting {
    enum class Kind {
        Default,  // the sound server when one answers, else ALSA
        Pulse,    // the sound server (our own stream)
        File,     // a WAV file at `value`, written in real time
        Null,     // silence that still takes real time
        Driver,   // FluidSynth's driver named `value` (alsa, jack, sdl2, ...)
    };
    Kind kind = Kind::Default;
    std::string value;
};

// Reads the setting; null or empty text is the default.
AudioSetting ParseAudioSetting(const char* text);

// The audio thread's stop request, which cuts every wait short; and the
// release of an output that was opened corked, which wakes a wait too.
class StopSignal {
public:
    void Request();
    void Release();
    void Clear();
    bool Requested() const { return stop_.load(); }
    bool Released() const { return released_.load(); }
    // Waits until `deadline` or a stop request; true when stopped.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

    // A wait of another kind (a poll on the sound server's socket) names
    // how to interrupt it while it lasts; a request then calls that too.
    class Waker {
    public:
        Waker(StopSignal& signal, std::function<void()> wake);
        ~Waker();
        Waker(const Waker&) = delete;
        Waker& operator=(const Waker&) = delete;

    private:
        StopSignal& signal_;
    };

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> waker_;
};

// Keeps an output to real time: block after block falls due at the
// wall-clock time its first frame would sound.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    void Start(Clock::time_point now);
    bool Started() const { return started_; }
    Clock::time_point Due() const;
    void Advance(int frames) { frames_ += frames; }
    // An output that fell far behind (a stalled thread) starts again from now
    // rather than racing to catch up.
    void CatchUp(Clock::time_point now);

private:
    bool started_ = false;
    Clock::time_point base_{};
    std::int64_t frames_ = 0;
};

// 16-bit stereo at 44.1 kHz, interleaved.
class BlockOutput {
public:
    enum class Status {
        Ready,    // Write may be called for the block
        Stopped,  // a stop was requested
        Failed,   // the output is gone for good (the sound server vanished)
    };
    virtual ~BlockOutput() = default;
    // Waits, never longer than about one block's time, until some frames
    // can be handed out; `frames` tells how many (1 to `maxFrames`). An
    // output opened corked takes blocks until its queue is full and then
    // waits, for as long as it takes, until the signal releases it.
    virtual Status WaitForRoom(int maxFrames, int& frames, StopSignal& stop) = 0;
    virtual void Write(const std::int16_t* interleaved, int frames) = 0;
    // Waits, at most about `limit` and never past a stop request, until what
    // was written has been played; an output that keeps nothing queued
    // returns at once.
    virtual void Drain(std::chrono::milliseconds /*limit*/, StopSignal& /*stop*/) {}
    // Drops what was written and has not been played yet.
    virtual void Flush() {}
};

// The factor by which a sound server scales a stream's samples at `volume`
// (its linear value; 1 at full volume, 0 at silence).
double LinearGain(std::uint32_t volume);

std::unique_ptr<BlockOutput> NewNullOutput();
// Null when the file cannot be created. With a volume, the samples are
// written at the gain the sound server gives a stream of that volume, so that
// the file holds what a listener would hear; without one, as rendered.
std::unique_ptr<BlockOutput> NewWavFileOutput(const std::string& path,
                                              std::optional<StereoVolume> volume = std::nullopt);

}  // namespace platform::sequencer
