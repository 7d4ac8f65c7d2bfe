#include "platform/linux/mixer/host_streams.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/mixer/pulse_volume.h"
#include "platform/linux/mixer/wave_memory.h"

namespace platform::linux_backend {

namespace {

using Clock = std::chrono::steady_clock;

// The property under which the server keeps the key of a stream's memory.
constexpr const char* kRestoreKeyProperty = "module-stream-restore.id";
// How often the server's memory is read again while it has not yet taken in
// a volume just set.
constexpr std::chrono::milliseconds kSettlePoll{10};
// How long after it first appears a stream may still be given the volume the
// server remembers for it.
constexpr std::chrono::milliseconds kRestoreWindow{1000};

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

ChannelVolume ToChannels(const pa_channel_map& map, const pa_cvolume& volume) {
    ChannelVolume v;
    for (unsigned i = 0; i < volume.channels && i < map.channels; ++i) {
        v.positions.push_back(map.map[i]);
        v.values.push_back(volume.values[i]);
    }
    return v;
}

pa_channel_map MapOf(const ChannelVolume& v) {
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = static_cast<std::uint8_t>(std::min<std::size_t>(v.positions.size(), PA_CHANNELS_MAX));
    for (unsigned i = 0; i < map.channels; ++i) map.map[i] = static_cast<pa_channel_position_t>(v.positions[i]);
    return map;
}

pa_cvolume VolumeOf(const ChannelVolume& v) {
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    volume.channels = static_cast<std::uint8_t>(std::min<std::size_t>(v.values.size(), PA_CHANNELS_MAX));
    for (unsigned i = 0; i < volume.channels; ++i) volume.values[i] = v.values[i];
    return volume;
}

// `v` on the channels of `map`: as it is where the layouts agree, else each
// channel at its loudest.
pa_cvolume VolumeOn(const pa_channel_map& map, const ChannelVolume& v) {
    const pa_channel_map from = MapOf(v);
    pa_cvolume volume = VolumeOf(v);
    if (pa_channel_map_equal(&from, &map)) return volume;
    const pa_volume_t loudest = v.values.empty() ? PA_VOLUME_NORM : pa_cvolume_max(&volume);
    pa_cvolume_set(&volume, map.channels, loudest);
    return volume;
}

// Equal but for the server's rounding.
bool Near(const ChannelVolume& a, const ChannelVolume& b) {
    if (a.values.size() != b.values.size() || a.values.empty()) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const std::int64_t d = static_cast<std::int64_t>(a.values[i]) - b.values[i];
        if (d < -1 || d > 1) return false;
    }
    return true;
}

// One entry of the server's memory of stream volumes, copied out of a callback.
struct Remembered {
    ChannelVolume volume;
    std::optional<std::string> device;
    bool mute = false;
};

using Memory = std::map<std::string, Remembered>;

std::uint32_t CopyProcess(const HostStreamsParts& parts);

const KeyMemory* FindKey(const WaveMemory& m, const std::string& key) {
    for (const KeyMemory& k : m.keys)
        if (k.key == key) return &k;
    return nullptr;
}
std::optional<std::uint64_t> OwnStartTime(const HostStreamsParts& parts);

}  // namespace

// The connection and what its thread and the caller share. The callbacks run
// on the loop's thread with the loop's lock held; they take `mutex` for the
// shared fields. The caller never holds `mutex` while it takes the loop's lock.
struct HostStreams::Link {
    explicit Link(HostStreamsParts p) : parts(std::move(p)), memory(parts.memoryFolder) {}

    ~Link() {
        Finish();
        Close();
    }

    // ------------------------------------------------ on the caller's thread

    // Joins the copies that changed the game's volume, with the level asked for.
    void Join(std::uint32_t level) {
        memory.Update([&](WaveMemory& m) {
            m.level = level;
            if (self && std::find(m.copies.begin(), m.copies.end(), *self) == m.copies.end()) m.copies.push_back(*self);
            return MemoryFate::Keep;
        });
        joined = true;
    }

    bool Running(const CopyId& copy) {
        if (self && copy == *self) return false;
        if (!parts.startTimeOf) return false;
        const std::optional<std::uint64_t> start = parts.startTimeOf(copy.processId);
        return start && *start == copy.startTime;
    }

    // This copy ends: it leaves the memory to the copies still running, or
    // puts it back as the last of them.
    void Finish() {
        if (!joined) return;
        joined = false;
        // No stream is taken on from here: the memory is this thread's now.
        if (loop != nullptr) {
            pa_threaded_mainloop_lock(loop);
            {
                std::lock_guard lock(mutex);
                ending = true;
            }
            pa_threaded_mainloop_unlock(loop);
        }
        memory.Update([&](WaveMemory& m) {
            std::erase_if(m.copies, [&](const CopyId& c) { return self && c == *self; });
            for (const CopyId& c : m.copies)
                if (Running(c)) return MemoryFate::Keep;
            m.copies.clear();
            if (m.keys.empty()) return MemoryFate::Remove;
            return PutBack(m) ? MemoryFate::Remove : MemoryFate::Keep;
        });
    }

    // Puts back what the server remembered of each key, and the game's open
    // streams when this copy played. False when the server could not be
    // reached or did not finish in time: the memory then stays for the next copy.
    bool PutBack(const WaveMemory& m) {
        const auto deadline = Clock::now() + parts.limits.overall;
        if (!Ready()) {
            // The server may have been restarted since: a new connection.
            Close();
            if (Connect(std::min(deadline, Clock::now() + parts.limits.connect)) != PulseOutcome::Done) return false;
        }
        pa_threaded_mainloop_lock(loop);
        if (pa_operation* op = pa_context_get_server_info(context, OnServerInfo, this)) {
            Begin();
            pa_operation_unref(op);
        }
        if (parts.playing) {
            restoring = &m;
            if (pa_operation* op = pa_context_get_sink_input_info_list(context, OnStreamBack, this)) {
                Begin();
                pa_operation_unref(op);
            }
        }
        pa_threaded_mainloop_unlock(loop);
        const bool idle = WaitIdle(deadline);
        restoring = nullptr;
        if (!idle) return false;
        // The server keeps what a stream was set to in its memory by itself,
        // in its own time: what is written now must come after that.
        Memory now;
        if (!ReadMemory(now, deadline)) return false;
        // A server that remembers no stream's volume has nothing to put back.
        if (!memoryListed) return true;
        std::map<std::string, ChannelVolume> expected;
        {
            std::lock_guard lock(mutex);
            expected = setHere;
        }
        if (!onPipeWire) {
            for (;;) {
                // Not yet taken in: the memory still holds what it held
                // before (or nothing); any other volume is someone's choice.
                bool settled = true;
                for (const auto& [key, volume] : expected) {
                    const auto it = now.find(key);
                    const KeyMemory* k = FindKey(m, key);
                    if (it == now.end() || (!Near(it->second.volume, volume) && k != nullptr &&
                                            (Near(it->second.volume, k->streamBefore) ||
                                             (k->remembered && Near(it->second.volume, k->volume)))))
                        settled = false;
                }
                if (settled || Clock::now() + kSettlePoll >= deadline) break;
                std::this_thread::sleep_for(kSettlePoll);
                if (!ReadMemory(now, deadline)) return false;
            }
        }
        // What is written, by key: the volume put back, or nothing for a removal.
        std::map<std::string, std::optional<ChannelVolume>> written;
        pa_threaded_mainloop_lock(loop);
        for (const KeyMemory& k : m.keys) {
            const auto current = now.find(k.key);
            // A volume that no copy set and that was not there before is the
            // user's own choice: it stays.
            if (current != now.end() && !Near(current->second.volume, k.lastSet) &&
                !Near(current->second.volume, k.streamBefore) &&
                !(k.remembered && Near(current->second.volume, k.volume)))
                continue;
            pa_operation* op = nullptr;
            if (!k.remembered && !onPipeWire) {
                const char* names[] = {k.key.c_str(), nullptr};  // ends with null
                op = pa_ext_stream_restore_delete(context, names, OnDone, this);
                written[k.key] = std::nullopt;
            } else {
                // PipeWire's pulse server forgets nothing by a removal; it
                // takes the volume the stream had before instead.
                // An entry may remember a device or mute alone, and no volume.
                const ChannelVolume& volume = k.remembered ? k.volume : k.streamBefore;
                pa_ext_stream_restore_info info{};
                info.name = k.key.c_str();
                info.channel_map = MapOf(volume.values.empty() ? k.streamBefore : volume);
                if (info.channel_map.channels == 0) pa_channel_map_init_stereo(&info.channel_map);
                info.volume = VolumeOf(volume);
                info.device = k.device ? k.device->c_str() : nullptr;
                info.mute = k.mute ? 1 : 0;
                // Only this key's entry: a replacement would drop every other.
                op = pa_ext_stream_restore_write(context, PA_UPDATE_SET, &info, 1, 0, OnDone, this);
                written[k.key] = volume;
            }
            if (op != nullptr) {
                Begin();
                pa_operation_unref(op);
            }
        }
        pa_threaded_mainloop_unlock(loop);
        if (!WaitIdle(deadline)) return false;
        // PipeWire's pulse server answers a write before the session manager
        // has it, and drops it when the client leaves too soon: done once the
        // memory reads as written.
        for (;;) {
            if (!ReadMemory(now, deadline)) return false;
            bool done = true;
            for (const auto& [key, volume] : written) {
                const auto it = now.find(key);
                const bool present = it != now.end();
                if (volume ? !present || (!volume->values.empty() && !Near(it->second.volume, *volume)) : present)
                    done = false;
            }
            if (done) return true;
            if (Clock::now() + kSettlePoll >= deadline) return false;
            std::this_thread::sleep_for(kSettlePoll);
        }
    }

    // What the server remembers now; false when it did not answer in time.
    bool ReadMemory(Memory& into, Clock::time_point deadline) {
        pa_threaded_mainloop_lock(loop);
        after.clear();
        memoryListed = false;
        pa_operation* op = pa_ext_stream_restore_read(context, OnAfter, this);
        if (op != nullptr) {
            Begin();
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop);
        if (op == nullptr || !WaitIdle(deadline)) return false;
        pa_threaded_mainloop_lock(loop);
        into = after;
        pa_threaded_mainloop_unlock(loop);
        return true;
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
            // What the server remembers before this copy sets any stream; the
            // server answers in order, so this comes first.
            if (pa_operation* memoryRead = pa_ext_stream_restore_read(context, OnBefore, this)) {
                Begin();
                pa_operation_unref(memoryRead);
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
        auto* self = static_cast<Link*>(userdata);
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        pa_sink_input_info_cb_t then = nullptr;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
            then = OnStream;
        } else {
            std::lock_guard lock(self->mutex);
            const auto it = self->fresh.find(index);
            if (it == self->fresh.end()) return;
            // Past its first moments a stream's changes are the user's own.
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE || Clock::now() - it->second.seen > kRestoreWindow) {
                self->fresh.erase(it);
                return;
            }
            then = OnFreshChange;
        }
        if (pa_operation* op = pa_context_get_sink_input_info(c, index, then, self)) {
            self->Begin();
            pa_operation_unref(op);
        }
    }

    // A change of a game stream just set: where the server gave it the volume
    // it remembers only after it announced it (WirePlumber does so in its own
    // time), that was the stream as it was, and the level is set again.
    static void OnFreshChange(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (eol != 0 || info == nullptr) {
            self->End();
            return;
        }
        Fresh fresh;
        {
            std::lock_guard lock(self->mutex);
            const auto it = self->fresh.find(info->index);
            if (self->ending || it == self->fresh.end()) return;
            fresh = it->second;
            if (pa_cvolume_equal(&info->volume, &fresh.ours)) return;
            self->fresh.erase(it);  // once
        }
        const char* key = pa_proplist_gets(info->proplist, kRestoreKeyProperty);
        // Another copy's level (a newer copy, a volume-only start) stands; so
        // does anything else once the memory cannot tell.
        bool restored = false;
        pa_cvolume level = fresh.ours;
        self->memory.Update([&](WaveMemory& m) {
            if (m.level) level = VolumeFor(info->channel_map, *m.level);
            if (pa_cvolume_equal(&info->volume, &level)) return MemoryFate::Keep;
            restored = true;
            if (KeyMemory* k = key != nullptr ? m.Find(key) : nullptr;
                k != nullptr && fresh.firstOfKey && !k->remembered)
                k->streamBefore = ToChannels(info->channel_map, info->volume);
            return MemoryFate::Keep;
        });
        if (restored) self->SetStream(c, *info, level, key);
    }

    // Whether a stream is one of the game's: its client is a host process
    // (never this program itself).
    bool IsGameStream(const pa_sink_input_info& info) {
        if (!info.has_volume || !info.volume_writable) return false;
        const std::optional<std::uint32_t> pid = ClientProcess(info.proplist);
        if (!pid || *pid == ownProcess) return false;
        const std::optional<ProcessEntry> process = parts.processOf(*pid);
        return process && parts.isHost(*process);
    }

    void SetStream(pa_context* c, const pa_sink_input_info& info, const pa_cvolume& volume, const char* key) {
        if (key != nullptr) {
            std::lock_guard lock(mutex);
            setHere[key] = ToChannels(info.channel_map, volume);
        }
        if (pa_operation* op = pa_context_set_sink_input_volume(c, info.index, &volume, OnSet, this)) {
            Begin();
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
        std::uint32_t word = 0;
        {
            std::lock_guard lock(self->mutex);
            if (self->ending) return;
            word = self->word;
        }
        if (!self->IsGameStream(*info)) return;
        const char* key = pa_proplist_gets(info->proplist, kRestoreKeyProperty);
        pa_cvolume volume{};
        bool firstOfKey = false;
        // The level last asked for by any copy; what the server remembered of
        // the key, and the stream as it was, unless a copy noted them before.
        self->memory.Update([&](WaveMemory& m) {
            if (m.level) word = *m.level;
            volume = VolumeFor(info->channel_map, word);
            if (key == nullptr) return MemoryFate::Keep;
            KeyMemory* k = m.Find(key);
            if (k == nullptr) {
                KeyMemory fresh;
                fresh.key = key;
                if (const auto before = self->before.find(key); before != self->before.end()) {
                    fresh.remembered = true;
                    fresh.volume = before->second.volume;
                    fresh.device = before->second.device;
                    fresh.mute = before->second.mute;
                }
                fresh.streamBefore = ToChannels(info->channel_map, info->volume);
                m.keys.push_back(std::move(fresh));
                k = &m.keys.back();
                firstOfKey = true;
            }
            k->lastSet = ToChannels(info->channel_map, volume);
            return MemoryFate::Keep;
        });
        {
            std::lock_guard lock(self->mutex);
            self->fresh[info->index] = Fresh{Clock::now(), volume, firstOfKey};
        }
        self->SetStream(c, *info, volume, key);
    }

    // One stream of the list made at the end: a game stream of a key the
    // memory knows goes back to where it was.
    static void OnStreamBack(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (eol != 0 || info == nullptr) {
            self->End();
            return;
        }
        const char* key = pa_proplist_gets(info->proplist, kRestoreKeyProperty);
        if (key == nullptr || self->restoring == nullptr || !self->IsGameStream(*info)) return;
        for (const KeyMemory& k : self->restoring->keys) {
            if (k.key != key) continue;
            const ChannelVolume& back = k.remembered ? k.volume : k.streamBefore;
            if (!back.values.empty()) self->SetStream(c, *info, VolumeOn(info->channel_map, back), key);
        }
    }

    static void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (info != nullptr && info->server_name != nullptr)
            self->onPipeWire = std::strstr(info->server_name, "PipeWire") != nullptr;
        self->End();
    }

    static void CopyRemembered(const pa_ext_stream_restore_info& info, Memory& into) {
        if (info.name == nullptr) return;
        Remembered r;
        r.volume = ToChannels(info.channel_map, info.volume);
        if (info.device != nullptr && info.device[0] != '\0') r.device = info.device;
        r.mute = info.mute != 0;
        into[info.name] = r;
    }

    static void OnBefore(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (eol == 0 && info != nullptr) {
            CopyRemembered(*info, self->before);  // the loop's thread alone writes it
            return;
        }
        self->End();
    }

    static void OnAfter(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
        auto* self = static_cast<Link*>(userdata);
        if (eol == 0 && info != nullptr) {
            CopyRemembered(*info, self->after);
            return;
        }
        self->memoryListed = eol > 0;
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

    const HostStreamsParts parts;
    const std::uint32_t ownProcess = static_cast<std::uint32_t>(::getpid());
    const std::optional<CopyId> self = [this]() -> std::optional<CopyId> {
        const std::optional<std::uint64_t> start = OwnStartTime(parts);
        if (!start) return std::nullopt;
        return CopyId{CopyProcess(parts), *start};
    }();
    // The wave memory of the session; used on both threads, never at once
    // (the caller uses it while the loop is idle or locked).
    WaveMemoryFile memory;
    bool joined = false;      // the caller's alone
    bool subscribed = false;  // the caller's alone
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // What the server remembered before; written on the loop's thread before
    // the first stream is set.
    Memory before;
    Memory after;                           // the same for what it remembers later
    const WaveMemory* restoring = nullptr;  // the memory put back, while its streams are listed
    bool onPipeWire = false;
    bool memoryListed = false;  // the last read of the memory was answered

    std::mutex mutex;
    std::condition_variable changed;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    int connectError = 0;
    std::uint32_t word = 0;
    int pending = 0;  // list, info and volume operations under way
    int streamsSet = 0;
    bool refusalReported = false;
    bool ending = false;  // the copy puts back: no more streams are set
    // The game streams set in their first moments, by index.
    struct Fresh {
        Clock::time_point seen;
        pa_cvolume ours{};
        bool firstOfKey = false;  // the key's memory was noted from this stream
    };
    std::map<std::uint32_t, Fresh> fresh;
    std::map<std::string, ChannelVolume> setHere;  // keys of the streams this copy set, and their volume
};

namespace {

std::uint32_t CopyProcess(const HostStreamsParts& parts) {
    return parts.copyProcess != 0 ? parts.copyProcess : static_cast<std::uint32_t>(::getpid());
}

std::optional<std::uint64_t> OwnStartTime(const HostStreamsParts& parts) {
    if (!parts.startTimeOf) return std::nullopt;
    return parts.startTimeOf(CopyProcess(parts));
}

}  // namespace

HostStreams::HostStreams(HostStreamsParts parts) : link_(std::make_unique<Link>(std::move(parts))) {}

HostStreams::~HostStreams() = default;

PulseOutcome HostStreams::SetVolume(std::uint32_t word) {
    {
        std::lock_guard lock(link_->mutex);
        link_->word = word;
    }
    // Joined before the server's memory is read: a copy that ends meanwhile
    // leaves the memory to this one instead of putting it back under it.
    if (link_->loop != nullptr) pa_threaded_mainloop_lock(link_->loop);
    link_->Join(word);
    if (link_->loop != nullptr) pa_threaded_mainloop_unlock(link_->loop);
    // The server's time counts from here: a file written to a busy disk is no server's delay.
    const auto now = Clock::now();
    const auto deadline = now + link_->parts.limits.overall;
    if (!link_->Ready()) {
        link_->Close();
        const PulseOutcome connected = link_->Connect(std::min(deadline, now + link_->parts.limits.connect));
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
