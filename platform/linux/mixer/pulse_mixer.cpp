#include "platform/linux/mixer/pulse_mixer.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/mixer/pulse_volume.h"
#include "platform/linux/mixer/volume_map.h"

namespace platform::linux_backend {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// One connection, with a private main loop that is only ever iterated up
// to the deadline of the call in progress. It serves call after call while
// it stays ready; a call that finds it broken connects again.
class Session {
public:
    explicit Session(const PulseLimits& limits) : limits_(limits) { StartCall(); }

    ~Session() { Close(); }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The deadlines of a new call.
    void StartCall() {
        const auto now = Clock::now();
        deadline_ = now + limits_.overall;
        connectDeadline_ = std::min(deadline_, now + limits_.connect);
    }

    PulseOutcome Connect() {
        if (context_ != nullptr) {
            // What came in since the last call: a server that went away has closed the connection.
            while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
            }
            if (Alive()) return PulseOutcome::Done;
        }
        Close();
        ++connections_;
        loop_ = pa_mainloop_new();
        if (loop_ == nullptr) return PulseOutcome::GaveUp;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), kMusicApplication);
        if (context_ == nullptr) return PulseOutcome::GaveUp;
        // Never start a server of our own: no server means no server.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return PulseOutcome::NoServer;
        const bool settled = Run(connectDeadline_, [this] {
            const pa_context_state_t s = pa_context_get_state(context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!settled) return PulseOutcome::GaveUp;
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) return PulseOutcome::Done;
        // A socket that no one listens on is no server; one that answered and
        // then refused or hung up is a server that gave no service.
        return pa_context_errno(context_) == PA_ERR_CONNECTIONREFUSED ? PulseOutcome::NoServer : PulseOutcome::GaveUp;
    }

    int connections() const { return connections_; }

    // Ends the connection; the next call makes a new one.
    void Close() {
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_ != nullptr) pa_mainloop_free(loop_);
        loop_ = nullptr;
    }

    pa_context* context() { return context_; }

    // Waits for every operation to end; cancels the ones still running at the
    // deadline. Null operations (refused at once) count as failed.
    bool Finish(const std::vector<pa_operation*>& ops) {
        bool ok = true;
        for (pa_operation* op : ops) ok = ok && op != nullptr;
        const bool settled = Run(deadline_, [&ops] {
            for (pa_operation* op : ops)
                if (op != nullptr && pa_operation_get_state(op) == PA_OPERATION_RUNNING) return false;
            return true;
        });
        for (pa_operation* op : ops) {
            if (op == nullptr) continue;
            if (pa_operation_get_state(op) != PA_OPERATION_DONE) ok = false;
            if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        return ok && settled && Alive();
    }

    bool Finish(pa_operation* op) { return Finish(std::vector<pa_operation*>{op}); }

private:
    bool Alive() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

    // Iterates the loop until `done` holds; false when the deadline comes
    // first or the loop fails.
    template <class Done>
    bool Run(Clock::time_point until, Done done) {
        while (!done()) {
            const auto now = Clock::now();
            if (now >= until) return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
            const int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
            if (pa_mainloop_prepare(loop_, timeout) < 0) return false;
            if (pa_mainloop_poll(loop_) < 0) return false;
            if (pa_mainloop_dispatch(loop_) < 0) return false;
        }
        return true;
    }

    PulseLimits limits_;
    Clock::time_point deadline_;
    Clock::time_point connectDeadline_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    int connections_ = 0;
};

namespace {

// What the server said to a volume call: a refusal, and why.
struct Answer {
    bool refused = false;
    int error = 0;
};

void OnAnswer(pa_context* c, int success, void* userdata) {
    auto* answer = static_cast<Answer*>(userdata);
    if (success) return;
    // A stream that ended before the call reached it was not refused.
    if (pa_context_errno(c) == PA_ERR_NOENTITY) return;
    answer->refused = true;
    answer->error = pa_context_errno(c);
}

void ReportRefusal(const Answer& answer, const char* what) {
    if (!answer.refused) return;
    std::fprintf(stderr, "kelvorix: the sound server refused the %s (%s)\n", what, pa_strerror(answer.error));
    std::fflush(stderr);
}

// ---------------------------------------------------------------- default sink

struct SinkFacts {
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_channel_map map{};
};

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol != 0 || info == nullptr) return;
    auto* facts = static_cast<SinkFacts*>(userdata);
    facts->found = true;
    facts->index = info->index;
    facts->map = info->channel_map;
}

// The default sink, or an outcome other than Done.
PulseOutcome FindDefaultSink(Session& session, SinkFacts& facts) {
    const PulseOutcome connected = session.Connect();
    if (connected != PulseOutcome::Done) return connected;
    pa_operation* op = pa_context_get_sink_info_by_name(session.context(), "@DEFAULT_SINK@", OnSinkInfo, &facts);
    // "No such sink" ends the operation too: that is an answer, not a failure.
    return session.Finish(op) ? PulseOutcome::Done : PulseOutcome::GaveUp;
}

// ---------------------------------------------------------------- music streams

struct MusicStream {
    std::uint32_t index;
    pa_channel_map map;
};

void OnSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol != 0 || info == nullptr) return;
    if (!info->has_volume || !info->volume_writable) return;
    const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    if (name == nullptr || std::strcmp(name, kMusicApplication) != 0) return;
    static_cast<std::vector<MusicStream>*>(userdata)->push_back({info->index, info->channel_map});
}

struct RestoreEntry {
    bool answered = false;  // the extension is there and listed its entries
    std::optional<std::string> device;
    bool mute = false;
};

void OnRestoreEntry(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
    auto* entry = static_cast<RestoreEntry*>(userdata);
    if (eol > 0) entry->answered = true;
    if (eol != 0 || info == nullptr || info->name == nullptr) return;
    if (std::strcmp(info->name, kMusicRestoreKey) != 0) return;
    if (info->device != nullptr && info->device[0] != '\0') entry->device = info->device;
    entry->mute = info->mute != 0;
}

// Stores the volume for later music streams, and for the playing ones too,
// keeping the device and mute the server already remembers for them.
bool RememberMusicVolume(Session& session, std::uint32_t word) {
    RestoreEntry old;
    if (!session.Finish(pa_ext_stream_restore_read(session.context(), OnRestoreEntry, &old)) || !old.answered)
        return false;
    pa_ext_stream_restore_info info{};
    info.name = kMusicRestoreKey;
    pa_channel_map_init_stereo(&info.channel_map);
    info.volume = VolumeFor(info.channel_map, word);
    info.device = old.device ? old.device->c_str() : nullptr;
    info.mute = old.mute ? 1 : 0;
    return session.Finish(
        pa_ext_stream_restore_write(session.context(), PA_UPDATE_REPLACE, &info, 1, 1, nullptr, nullptr));
}

bool SetPlayingMusic(Session& session, std::uint32_t word) {
    std::vector<MusicStream> streams;
    if (!session.Finish(pa_context_get_sink_input_info_list(session.context(), OnSinkInput, &streams))) return false;
    std::vector<pa_operation*> ops;
    Answer answer;
    for (const MusicStream& stream : streams) {
        const pa_cvolume volume = VolumeFor(stream.map, word);
        ops.push_back(pa_context_set_sink_input_volume(session.context(), stream.index, &volume, OnAnswer, &answer));
    }
    // A stream that ended in between fails its operation; the others still count.
    session.Finish(ops);
    ReportRefusal(answer, "MIDI volume");
    return pa_context_get_state(session.context()) == PA_CONTEXT_READY;
}

}  // namespace

PulseVolumes::PulseVolumes(const PulseLimits& limits) : session_(std::make_unique<Session>(limits)) {}

PulseVolumes::~PulseVolumes() = default;

int PulseVolumes::Connections() const { return session_->connections(); }

void PulseVolumes::Release() { session_->Close(); }

PulseOutcome PulseVolumes::DefaultSinkExists(bool& exists) {
    session_->StartCall();
    SinkFacts facts;
    const PulseOutcome outcome = FindDefaultSink(*session_, facts);
    exists = outcome == PulseOutcome::Done && facts.found;
    return outcome;
}

PulseOutcome PulseVolumes::SetDefaultSinkVolume(std::uint32_t word) {
    session_->StartCall();
    SinkFacts facts;
    const PulseOutcome outcome = FindDefaultSink(*session_, facts);
    if (outcome != PulseOutcome::Done || !facts.found) return outcome;
    const pa_cvolume volume = VolumeFor(facts.map, word);
    Answer answer;
    const bool ok = session_->Finish(
        pa_context_set_sink_volume_by_index(session_->context(), facts.index, &volume, OnAnswer, &answer));
    ReportRefusal(answer, "wave volume");
    return ok ? PulseOutcome::Done : PulseOutcome::GaveUp;
}

PulseOutcome PulseVolumes::SetMusicVolume(std::uint32_t word) {
    session_->StartCall();
    const PulseOutcome connected = session_->Connect();
    if (connected != PulseOutcome::Done) return connected;
    // The remembered volume first: applying it to the playing streams goes
    // through the server's own channel mapping, which the direct setting after
    // it then makes exact for every channel layout.
    RememberMusicVolume(*session_, word);
    if (pa_context_get_state(session_->context()) != PA_CONTEXT_READY) return PulseOutcome::GaveUp;
    return SetPlayingMusic(*session_, word) ? PulseOutcome::Done : PulseOutcome::GaveUp;
}

PulseOutcome PulseDefaultSinkExists(bool& exists, const PulseLimits& limits) {
    return PulseVolumes(limits).DefaultSinkExists(exists);
}

PulseOutcome PulseSetDefaultSinkVolume(std::uint32_t word, const PulseLimits& limits) {
    return PulseVolumes(limits).SetDefaultSinkVolume(word);
}

PulseOutcome PulseSetMusicVolume(std::uint32_t word, const PulseLimits& limits) {
    return PulseVolumes(limits).SetMusicVolume(word);
}

}  // namespace platform::linux_backend
