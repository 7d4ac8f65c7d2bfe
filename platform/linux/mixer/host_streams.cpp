#include "platform/linux/mixer/host_streams.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/mixer/pulse_volume.h"

namespace platform::linux_backend {

namespace {

using Clock = std::chrono::steady_clock;

// The process id a stream's client gave the server, or nothing.
std::optional<std::uint32_t> ClientProcess(const pa_proplist* properties) {
    const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::uint32_t pid = 0;
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, pid);
    if (error != std::errc() || last != end || pid == 0) return std::nullopt;
    return pid;
}

// One entry of the server's memory of stream volumes, copied out of a callback.
struct Remembered {
    std::string name;
    pa_channel_map map{};
    pa_cvolume volume{};
    std::optional<std::string> device;
    bool mute = false;
};

using Memory = std::map<std::string, Remembered>;

void OnRemembered(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata);

}  // namespace

// The connection and what its thread and the caller share. The callbacks run
// on the loop's thread with the loop's lock held; they take `mutex` for the
// shared fields. The caller never holds `mutex` while it takes the loop's lock.
struct HostStreams::Link {
    Link(HostTest test, ExecutableOf exe, const PulseLimits& l)
        : isHost(std::move(test)), exeOf(std::move(exe)), limits(l) {}

    ~Link() {
        Forget();
        Close();
    }

    // The server remembers the volume a stream was set to for the later
    // streams of the same program (module-stream-restore): the game would
    // start at the wave volume the next time it runs without us. What it
    // remembered before is put back for every key whose volume is still the
    // one set here; a key it did not know before is removed again. The
    // streams keep the volume they have.
    void Forget() {
        std::map<std::string, pa_cvolume> ours;
        {
            std::lock_guard lock(mutex);
            ours.swap(touched);
        }
        if (ours.empty() || !Ready() || !memoryRead) return;
        const auto deadline = Clock::now() + limits.overall;
        pa_threaded_mainloop_lock(loop);
        after.clear();
        if (pa_operation* op = pa_ext_stream_restore_read(context, OnAfter, this)) {
            Begin();
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop);
        if (!WaitIdle(deadline)) return;
        pa_threaded_mainloop_lock(loop);
        const Memory now = after;
        for (const auto& [key, set] : ours) {
            const auto current = now.find(key);
            if (current == now.end() || !pa_cvolume_equal(&current->second.volume, &set)) continue;
            pa_operation* op = nullptr;
            const auto old = before.find(key);
            if (old == before.end()) {
                const char* names[] = {key.c_str(), nullptr};  // ends with null
                op = pa_ext_stream_restore_delete(context, names, OnDone, this);
            } else {
                const Remembered& r = old->second;
                pa_ext_stream_restore_info info{};
                info.name = r.name.c_str();
                info.channel_map = r.map;
                info.volume = r.volume;
                info.device = r.device ? r.device->c_str() : nullptr;
                info.mute = r.mute ? 1 : 0;
                op = pa_ext_stream_restore_write(context, PA_UPDATE_REPLACE, &info, 1, 0, OnDone, this);
            }
            if (op != nullptr) {
                Begin();
                pa_operation_unref(op);
            }
        }
        pa_threaded_mainloop_unlock(loop);
        WaitIdle(deadline);
    }

    PulseOutcome Connect(Clock::time_point deadline) {
        loop = pa_threaded_mainloop_new();
        if (loop == nullptr) return PulseOutcome::GaveUp;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), kMusicApplication);
        if (context == nullptr) return PulseOutcome::GaveUp;
        pa_context_set_state_callback(context, OnState, this);
        // Never start a server of our own: no server means no server.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return PulseOutcome::NoServer;
        if (pa_threaded_mainloop_start(loop) < 0) return PulseOutcome::GaveUp;
        std::unique_lock lock(mutex);
        const bool settled = changed.wait_until(
            lock, deadline, [this] { return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state); });
        if (!settled) return PulseOutcome::GaveUp;
        if (state == PA_CONTEXT_READY) return PulseOutcome::Done;
        // A socket that no one listens on is no server; one that answered and
        // then refused or hung up is a server that gave no service.
        return connectError == PA_ERR_CONNECTIONREFUSED ? PulseOutcome::NoServer : PulseOutcome::GaveUp;
    }

    bool Ready() {
        std::lock_guard lock(mutex);
        return context != nullptr && state == PA_CONTEXT_READY;
    }

    void Close() {
        if (loop != nullptr) pa_threaded_mainloop_stop(loop);
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        if (loop != nullptr) pa_threaded_mainloop_free(loop);
        loop = nullptr;
        subscribed = false;
        std::lock_guard lock(mutex);
        state = PA_CONTEXT_UNCONNECTED;
        pending = 0;
    }

    // Asks for the stream events once, then for the streams playing now.
    // The server answers in order: a stream it opens after the list was
    // made is announced by an event.
    bool Sweep() {
        pa_threaded_mainloop_lock(loop);
        if (!subscribed) {
            // What the server remembers before any stream is set here; the
            // server answers in order, so this comes first.
            if (pa_operation* memory = pa_ext_stream_restore_read(context, OnBefore, this)) {
                Begin();
                pa_operation_unref(memory);
            }
            pa_context_set_subscribe_callback(context, OnEvent, this);
            if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) {
                pa_operation_unref(op);
                subscribed = true;
            }
        }
        pa_operation* op = subscribed ? pa_context_get_sink_input_info_list(context, OnStream, this) : nullptr;
        if (op != nullptr) {
            Begin();
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop);
        return op != nullptr;
    }

    bool WaitIdle(Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [this] { return pending == 0 || !PA_CONTEXT_IS_GOOD(state); }) &&
               state == PA_CONTEXT_READY;
    }

    // ------------------------------------------------ on the loop's thread

    void Begin() {
        std::lock_guard lock(mutex);
        ++pending;
    }

    void End() {
        std::lock_guard lock(mutex);
        --pending;
        changed.notify_all();
    }

    static void OnState(pa_context* c, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        std::lock_guard lock(self->mutex);
        self->state = pa_context_get_state(c);
        if (!PA_CONTEXT_IS_GOOD(self->state)) self->connectError = pa_context_errno(c);
        self->changed.notify_all();
    }

    static void OnEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
        auto* self = static_cast<Link*>(userdata);
        if (pa_operation* op = pa_context_get_sink_input_info(c, index, OnStream, self)) {
            self->Begin();
            pa_operation_unref(op);
        }
    }

    // One stream of a list or of an event; eol ends the list (an error too:
    // a stream that ended before the server answered).
    static void OnStream(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (eol != 0 || info == nullptr) {
            self->End();
            return;
        }
        if (!info->has_volume || !info->volume_writable) return;
        const std::optional<std::uint32_t> pid = ClientProcess(info->proplist);
        if (!pid) return;
        const std::optional<std::string> exe = self->exeOf(*pid);
        if (!exe || !self->isHost(*exe)) return;
        std::uint32_t word = 0;
        {
            std::lock_guard lock(self->mutex);
            word = self->word;
        }
        const pa_cvolume volume = VolumeFor(info->channel_map, word);
        if (const char* key = pa_proplist_gets(info->proplist, "module-stream-restore.id")) {
            std::lock_guard lock(self->mutex);
            self->touched[key] = volume;
        }
        if (pa_operation* op = pa_context_set_sink_input_volume(c, info->index, &volume, OnSet, self)) {
            self->Begin();
            pa_operation_unref(op);
        }
    }

    static void OnBefore(pa_context* c, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (eol == 0) {
            OnRemembered(c, info, eol, &self->before);  // the loop's thread alone writes it
            return;
        }
        self->memoryRead = eol > 0;  // no such memory on this server: nothing to put back
        self->End();
    }

    static void OnAfter(pa_context* c, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (eol == 0) {
            OnRemembered(c, info, eol, &self->after);
            return;
        }
        self->End();
    }

    static void OnDone(pa_context*, int, void* userdata) { static_cast<Link*>(userdata)->End(); }

    static void OnSet(pa_context* c, int success, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (success) {
            std::lock_guard lock(self->mutex);
            ++self->streamsSet;
        } else if (pa_context_errno(c) != PA_ERR_NOENTITY) {  // not a stream that ended meanwhile
            bool first = false;
            {
                std::lock_guard lock(self->mutex);
                first = !self->refusalReported;
                self->refusalReported = true;
            }
            if (first) {
                std::fprintf(stderr, "kelvorix: the sound server refused the wave volume of a game stream (%s)\n",
                             pa_strerror(pa_context_errno(c)));
                std::fflush(stderr);
            }
        }
        self->End();
    }

    const HostTest isHost;
    const ExecutableOf exeOf;
    const PulseLimits limits;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool subscribed = false;  // the caller's alone
    // What the server remembered before; written on the loop's thread before
    // the first stream is set, read by Forget once the loop is idle.
    Memory before;
    bool memoryRead = false;
    Memory after;  // the same for what it remembers at the end

    std::mutex mutex;
    std::condition_variable changed;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    int connectError = 0;
    std::uint32_t word = 0;
    int pending = 0;  // list, info and volume operations under way
    int streamsSet = 0;
    bool refusalReported = false;
    std::map<std::string, pa_cvolume> touched;  // remembered keys of the streams set, and their volume
};

namespace {

void OnRemembered(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
    auto* memory = static_cast<Memory*>(userdata);
    if (eol != 0 || info == nullptr || info->name == nullptr) return;
    Remembered r;
    r.name = info->name;
    r.map = info->channel_map;
    r.volume = info->volume;
    if (info->device != nullptr && info->device[0] != '\0') r.device = info->device;
    r.mute = info->mute != 0;
    (*memory)[r.name] = r;
}

}  // namespace

HostStreams::HostStreams(HostTest isHost, ExecutableOf exeOf, const PulseLimits& limits)
    : link_(std::make_unique<Link>(std::move(isHost), std::move(exeOf), limits)) {}

HostStreams::~HostStreams() = default;

PulseOutcome HostStreams::SetVolume(std::uint32_t word) {
    const auto now = Clock::now();
    const auto deadline = now + link_->limits.overall;
    {
        std::lock_guard lock(link_->mutex);
        link_->word = word;
    }
    if (!link_->Ready()) {
        link_->Close();
        const PulseOutcome connected = link_->Connect(std::min(deadline, now + link_->limits.connect));
        if (connected != PulseOutcome::Done) {
            link_->Close();
            return connected;
        }
    }
    if (!link_->Sweep()) return PulseOutcome::GaveUp;
    return link_->WaitIdle(deadline) ? PulseOutcome::Done : PulseOutcome::GaveUp;
}

int HostStreams::StreamsSet() const {
    std::lock_guard lock(link_->mutex);
    return link_->streamsSet;
}

}  // namespace platform::linux_backend
