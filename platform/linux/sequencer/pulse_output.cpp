// The music stream on the sound server, driven from the device's audio
// thread with a main loop of its own, so that every wait is bounded: the
// connection at open, each wait for room, and a server that stops answering.
//
// The stream is known to the server as application "Kelvorix" with media
// name "Kelvorix", the icon "kelvorix" of the desktop's icon theme, and
// neither a role nor an application id, so that the mixer finds it by name
// and the server remembers its volume under that name. A MIDI volume set in
// this run is the stream's own volume from its start.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <functional>

#include "platform/linux/sequencer/pulse_output.h"
#include "platform/sequencer/engine.h"

namespace platform::sequencer {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kName = "Kelvorix";
constexpr const char* kIconName = "kelvorix";
constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, kSampleRate, 2};
// About 200 ms queued on the server; requests come in pieces of about 40 ms.
constexpr pa_usec_t kTargetLatencyUs = 200'000;
constexpr pa_usec_t kRequestUs = 40'000;
// A server that takes nothing for this long is treated as stalled: blocks
// are then dropped in real time until it takes data again. (An idle null
// sink may take up to two seconds to start on a new stream.)
constexpr milliseconds kStallLimit{3000};
// The steps in which the connection's set-up is waited for.
constexpr milliseconds kConnectSlice{20};
// What a drain waits beyond the time that what is queued takes to play.
constexpr milliseconds kDrainMargin{60};
// How long a corked stream's wait for its release polls at a time.
constexpr milliseconds kCorkedSlice{100};

class PulseOutput final : public BlockOutput {
public:
    ~PulseOutput() override {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }

    bool Connect(milliseconds limit, bool corked, std::optional<StereoVolume> volume) {
        corked_ = corked;
        const auto deadline = Clock::now() + limit;
        loop_ = pa_mainloop_new();
        if (!loop_) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kIconName);
        context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), kName, props);
        pa_proplist_free(props);
        // No autospawn: a missing server means ALSA, not a server started for us.
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        auto contextSettled = [&] {
            pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        if (!RunUntil(contextSettled, deadline) || pa_context_get_state(context_) != PA_CONTEXT_READY) return false;

        props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, kName);
        stream_ = pa_stream_new_with_proplist(context_, kName, &kSpec, nullptr, props);
        pa_proplist_free(props);
        if (!stream_) return false;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &kSpec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUs, &kSpec));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // The MIDI volume of this run as the stream's own, so that it holds
        // on a server that remembers no volumes too; without one the server
        // restores the one it remembers.
        pa_cvolume own;
        if (volume) {
            pa_cvolume_init(&own);
            own.channels = 2;
            own.values[0] = volume->left;
            own.values[1] = volume->right;
        }
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : 0));
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, volume ? &own : nullptr, nullptr) < 0)
            return false;
        auto streamSettled = [&] {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        };
        if (!RunUntil(streamSettled, deadline) || pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
        // The server asks for data in pieces of at least minreq bytes, and it
        // starts playing before less than that is left to fill: waiting for
        // that much room never waits for a stream that has not started.
        if (const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream_)) minRequest_ = actual->minreq;
        return true;
    }

    Status WaitForRoom(int maxFrames, int& frames, StopSignal& stop) override {
        const std::size_t maxBytes = static_cast<std::size_t>(maxFrames) * 4;
        const std::size_t enough = std::clamp<std::size_t>(minRequest_, 4, maxBytes);
        frames = maxFrames;
        auto waitStart = Clock::now();
        // A stop asked during a poll ends the poll at once (the check below
        // sees it on the next turn), not when the slice runs out.
        StopSignal::Waker waker(stop, [loop = loop_] { pa_mainloop_wakeup(loop); });
        for (;;) {
            if (stop.Requested()) return Status::Stopped;
            if (!Healthy()) return Status::Failed;
            if (corked_ && stop.Released()) {
                Uncork();
                waitStart = Clock::now();
            }
            const std::size_t room = pa_stream_writable_size(stream_);
            if (room == static_cast<std::size_t>(-1)) return Status::Failed;
            if (room >= enough) {
                stalled_ = false;
                frames = static_cast<int>(std::min(room, maxBytes) / 4);
                return Status::Ready;
            }
            if (corked_) {
                // Full and waiting for the release, which wakes the poll.
                if (!Iterate(kCorkedSlice)) return Status::Failed;
                continue;
            }
            // The server's request for more wakes the poll, and so does a
            // stop; otherwise it lasts until the stream would count as
            // stalled, or, stalled, until the next block falls due.
            const auto now = Clock::now();
            milliseconds slice;
            if (stalled_) {
                pacer_.CatchUp(now);
                if (now >= pacer_.Due()) return Status::Ready;  // dropped by Write, but time goes on
                slice = std::chrono::ceil<milliseconds>(pacer_.Due() - now);
            } else if (now - waitStart > kStallLimit) {
                stalled_ = true;
                pacer_.Start(now);
                continue;
            } else {
                slice = std::chrono::ceil<milliseconds>(kStallLimit - (now - waitStart)) + milliseconds(1);
            }
            if (!Iterate(slice)) return Status::Failed;
        }
    }

    void Write(const std::int16_t* interleaved, int frames) override {
        if (stalled_) {
            pacer_.Advance(frames);
            return;
        }
        pa_stream_write(stream_, interleaved, static_cast<std::size_t>(frames) * 4, nullptr, 0, PA_SEEK_RELATIVE);
        Iterate(milliseconds(0));  // send it on its way
    }

    void Flush() override {
        if (stalled_ || !Healthy()) return;
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
        Iterate(milliseconds(0));
    }

    void Drain(milliseconds limit, StopSignal& stop) override {
        if (stalled_ || corked_ || !Healthy()) return;
        bool done = false;
        pa_operation* op = pa_stream_drain(
            stream_, [](pa_stream*, int, void* flag) { *static_cast<bool*>(flag) = true; }, &done);
        if (!op) return;
        // What is queued takes its own time to play, and a little more for
        // the server's request to come; the server may acknowledge the drain
        // much later than that (up to a second on an idle null sink), and
        // after the fade nothing but silence is left to wait for.
        std::size_t queued = 0;
        if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_)) {
            const std::size_t room = pa_stream_writable_size(stream_);
            if (room != static_cast<std::size_t>(-1) && room < attr->tlength) queued = attr->tlength - room;
        }
        const auto playing =
            std::chrono::ceil<milliseconds>(std::chrono::microseconds(pa_bytes_to_usec(queued, &kSpec)) + kDrainMargin);
        StopSignal::Waker waker(stop, [loop = loop_] { pa_mainloop_wakeup(loop); });
        RunUntil([&] { return done || stop.Requested() || !Healthy(); }, Clock::now() + std::min(limit, playing));
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
    }

private:
    // Starts the stream, at once: what was written while corked sounds now.
    void Uncork() {
        corked_ = false;
        if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
        if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
        Iterate(milliseconds(0));
    }

    bool Healthy() const {
        return pa_context_get_state(context_) == PA_CONTEXT_READY && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // One round of the main loop, waiting at most `timeout`.
    bool Iterate(milliseconds timeout) {
        if (pa_mainloop_prepare(loop_, static_cast<int>(timeout.count() * 1000)) < 0) return false;
        if (pa_mainloop_poll(loop_) < 0) return false;
        return pa_mainloop_dispatch(loop_) >= 0;
    }

    bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
        while (!done()) {
            const auto now = Clock::now();
            if (now >= deadline) return false;
            if (!Iterate(std::min(kConnectSlice, std::chrono::ceil<milliseconds>(deadline - now)))) return false;
        }
        return true;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::size_t minRequest_ = 0;
    bool stalled_ = false;
    bool corked_ = false;
    Pacer pacer_;
};

}  // namespace

std::unique_ptr<BlockOutput> ConnectPulseOutput(milliseconds limit, bool corked, std::optional<StereoVolume> volume) {
    auto out = std::make_unique<PulseOutput>();
    if (!out->Connect(limit, corked, volume)) return nullptr;
    return out;
}

}  // namespace platform::sequencer
