// The sequencer device: a MIDI file's timeline played through FluidSynth.
//
// Open reads the whole file, loads the SoundFont that the search finds and
// opens the audio output of the audio setting; from then on audio runs until Close, silent
// while nothing plays, so that the output and its clock are always there.
// With block outputs (a system's stream, a WAV file, silence) a thread of
// ours renders one block whenever the output has room for it; with
// FluidSynth's drivers the driver's thread asks for the blocks.
#include "platform/sequencer/sequencer_device.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/sequencer/engine.h"
#include "platform/sequencer/synthesizer.h"
#include "platform/sequencer/midi_file.h"

namespace platform::sequencer {

namespace {

constexpr int kBlockFrames = 2048;  // about 46 ms
// At close, how long the fade (30 ms of audio) may take to be rendered, and
// how long what is queued at the output may take to be played after it.
constexpr std::chrono::milliseconds kFadeLimit{250};
constexpr std::chrono::milliseconds kDrainLimit{1000};
// While the output is away: how often it is looked for, and after how long
// that is said once more.
constexpr std::chrono::milliseconds kLookAgain{250};
constexpr std::chrono::milliseconds kLongAway{2000};
// How long the audio goes on without the player's word that this copy still
// owns the music (it comes every tick, 120 ms): a process stopped for longer
// may have been replaced meanwhile, and sounds again only once its player has
// looked. Less than the new copy's wait for this one to end (a second).
constexpr std::chrono::milliseconds kUnattended{500};

// The SoundFont to load, or empty with `error` set. A set place with nothing
// there, or with a file that cannot be loaded, is passed over with a
// warning, so that a packager's setting for a font the user lacks still
// leaves the usual ones.
std::string FindSoundFont(const SequencerSystem& system, std::string& error) {
    const SoundFontChoice choice = ChooseSoundFont(system.SoundFontPlaces());
    if (choice.path.empty()) {
        error = choice.error;
        return {};
    }
    for (const SoundFontPlace& place : choice.skipped)
        std::fprintf(stderr, "kelvorix: the SoundFont %s (%s) does not exist; using %s\n", place.path.c_str(),
                     place.origin.c_str(), choice.path.c_str());
    for (const auto& [place, why] : choice.refused) {
        const std::string where = place.origin.empty() ? place.path : place.path + " (" + place.origin + ")";
        std::fprintf(stderr, "kelvorix: the SoundFont %s cannot be loaded (%s); using %s\n", where.c_str(), why.c_str(),
                     choice.path.c_str());
    }
    return choice.path;
}

// The loop setting (KELVORIX_LOOP, or "loop" in kelvorix.conf): "exact" loops
// the range at the sample; "tick" (the default) leaves the looping to the
// player's timer.
enum class LoopMode { Tick, Exact };

LoopMode ReadLoopMode(const SequencerSystem& system) {
    const std::optional<std::string> mode = system.Setting("loop");
    if (!mode) return LoopMode::Tick;
    // In any letter case, as the keys.
    std::string lower = *mode;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "tick") return LoopMode::Tick;
    if (lower == "exact") return LoopMode::Exact;
    std::fprintf(stderr, "kelvorix: the loop setting \"%s\" is neither tick nor exact; the range loops on the timer\n",
                 mode->c_str());
    return LoopMode::Tick;
}

class FluidSequencer final : public SequencerDevice {
public:
    FluidSequencer(std::unique_ptr<SequencerSystem> system, const MusicLevel* music)
        : system_(std::move(system)), music_(music) {}
    ~FluidSequencer() override { Close(); }

    bool Open(const std::string& file, std::string& error) override {
        Close();
        Timeline timeline;
        int why = 0;
        if (ReadError e = ReadMidiFile(file, timeline, {}, &why); e != ReadError::None) {
            // A failure of the system's says which file, and why.
            error = why != 0 ? "The file " + file + " cannot be opened (" + std::strerror(why) + ")" : ReadErrorText(e);
            return false;
        }
        const std::string soundFont = FindSoundFont(*system_, error);
        if (soundFont.empty()) return false;
        synth_ = FluidSynth::Create(soundFont, error, &timeline);
        if (!synth_) return false;
        engine_ = std::make_unique<Engine>(std::move(timeline), *synth_);
        loopMode_ = ReadLoopMode(*system_);
        const std::optional<std::string> audio = system_->Setting("audio");
        if (!StartOutput(ParseAudioSetting(audio ? audio->c_str() : nullptr), error)) {
            Close();
            return false;
        }
        return true;
    }

    // Before the first play on a corked stream, a seek cues: the engine
    // plays from there into the stream, which holds what it is given until
    // the play releases it; so the first sound comes at once. Meanwhile the
    // position stays where the seek put it.
    void Seek(std::int32_t position) override {
        if (!engine_) return;
        engine_->Seek(position);
        if (cueing_) {
            // What the output holds from before is dropped once the cue's
            // first block comes (RenderLoop).
            cueMs_ = std::clamp(position, 0, engine_->LengthMs());
            engine_->Play();
            cued_ = true;
        }
    }

    void Play() override {
        if (!engine_) return;
        played_ = true;
        lastWord_ = std::chrono::steady_clock::now().time_since_epoch().count();
        engine_->Play();
        if (cueing_) {
            cueing_ = false;
            stop_.Release();
        }
    }

    // From the first word on, the audio waits for the next ones.
    void KeepSounding() override {
        lastWord_ = std::chrono::steady_clock::now().time_since_epoch().count();
        attended_ = true;
    }

    void SetLoop(std::int32_t start, std::int32_t end, bool once) override {
        if (engine_ && loopMode_ == LoopMode::Exact) engine_->SetLoop(start, end, once);
    }

    std::int32_t Position() override {
        if (!engine_) return 0;
        return cueing_ && cued_ ? cueMs_ : engine_->PositionMs();
    }
    std::int32_t Length() override { return engine_ ? engine_->LengthMs() : 0; }
    // The tracks are merged into one timeline: every track reports its length.
    std::int32_t TrackLength(int) override { return Length(); }

    void Close() override {
        FadeOut();
        if (thread_.joinable()) {
            stop_.Request();
            thread_.join();
        }
        if (driver_) delete_fluid_audio_driver(driver_);
        driver_ = nullptr;
        output_.reset();
        engine_.reset();
        synth_.reset();
        stop_.Clear();
        finished_ = false;
        cueing_ = cued_ = played_ = false;
        attended_ = held_ = false;
        corked_ = false;
        away_.reset();
        musicGain_ = false;
    }

private:
    // What still sounds fades out and is played to its end before the output
    // closes, so that the music never stops with a click. The audio thread
    // renders the fade, then drains the output and ends.
    void FadeOut() {
        if (!engine_ || (!thread_.joinable() && !driver_) || !played_) return;
        // Unattended (the process stood still): the output has played out
        // what it held long ago, and nothing more is to sound, not even a fade.
        if (held_ || Unattended()) return;
        engine_->FadeOutForClose();
        // An output that takes no audio meanwhile (a sound server still
        // starting the stream, or stalled) plays nothing that could click.
        const auto fadeDeadline = std::chrono::steady_clock::now() + kFadeLimit;
        while (!engine_->FadedOut() && std::chrono::steady_clock::now() < fadeDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!engine_->FadedOut()) return;
        if (thread_.joinable()) {
            std::unique_lock lock(finishedMutex_);
            finishedWake_.wait_for(lock, kDrainLimit, [&] { return finished_; });
            return;
        }
        std::this_thread::sleep_for(driverQueue_);
    }

    bool StartOutput(const AudioSetting& setting, std::string& error) {
        const std::optional<StereoVolume> volume = music_ ? music_->Get() : std::nullopt;
        switch (setting.kind) {
            case AudioSetting::Kind::File:
                // Corked as a stream is, so that the file begins with the music at the position the play asks.
                output_ = NewWavFileOutput(setting.value, volume, true);
                if (!output_) error = "The audio file " + setting.value + " could not be written";
                cueing_ = output_ != nullptr;
                break;
            case AudioSetting::Kind::Null: output_ = NewNullOutput(); break;
            default: {
                SequencerSystem::Output opened = system_->OpenOutput(
                    setting, volume, [this](const std::string& name) { return StartDriver(name); }, error);
                musicGain_ = opened.musicGain && music_ != nullptr;
                driverQueue_ = opened.driverQueue;
                if (opened.driver) return driver_ != nullptr;
                if (opened.pending) {
                    // Time goes on in silence until the output answers.
                    output_ = NewNullOutput();
                    error.clear();
                    away_.emplace(Away{std::chrono::steady_clock::now()});
                    std::fprintf(stderr, "kelvorix: %s does not answer; the music starts once it does\n",
                                 system_->OutputName().c_str());
                    break;
                }
                output_ = std::move(opened.block);
                cueing_ = output_ != nullptr && opened.corked;
                break;
            }
        }
        if (!output_) return false;
        corked_ = cueing_;
        try {
            thread_ = std::thread([this] { RenderLoop(); });
        } catch (const std::system_error& e) {
            error = "The audio output could not be started (" + e.code().message() + ")";
            output_.reset();
            return false;
        }
        return true;
    }

    bool StartDriver(const std::string& name) {
        fluid_settings_t* settings = synth_->settings();
        if (fluid_settings_setstr(settings, "audio.driver", name.c_str()) != FLUID_OK) return false;
        fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
        driver_ = new_fluid_audio_driver2(settings, &FluidSequencer::DriverCallback, this);
        return driver_ != nullptr;
    }

    static int DriverCallback(void* data, int len, int, float*[], int nout, float* out[]) {
        auto* self = static_cast<FluidSequencer*>(data);
        if (nout < 2 || len <= 0) return FLUID_OK;
        // A driver's thread cannot wait: it gets silence while unattended.
        self->held_ = self->Unattended();
        if (self->held_) {
            std::fill(out[0], out[0] + len, 0.0f);
            std::fill(out[1], out[1] + len, 0.0f);
            return FLUID_OK;
        }
        self->engine_->RenderFloat(out[0], out[1], len);
        if (self->musicGain_) self->ApplyMusicGain(out[0], out[1], len);
        return FLUID_OK;
    }

    // Whether the player has not said for too long that it still owns the music.
    bool Unattended() const {
        if (!attended_) return false;
        const auto last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastWord_.load()));
        return std::chrono::steady_clock::now() - last > kUnattended;
    }

    // Holds the audio thread while unattended, until the player's word, the
    // close or a stop; true when stopped.
    bool HoldWhileUnattended() {
        if (!Unattended()) return false;
        held_ = true;
        while (Unattended() && !stop_.Requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held_ = false;
        return stop_.Requested();
    }

    void ApplyMusicGain(float* left, float* right, int frames) const {
        const std::optional<StereoVolume> volume = music_->Get();
        if (!volume) return;
        const auto l = static_cast<float>(LinearGain(volume->left));
        const auto r = static_cast<float>(LinearGain(volume->right));
        for (int i = 0; i < frames; ++i) {
            left[i] *= l;
            right[i] *= r;
        }
    }

    void RenderLoop() {
        system_->EnterAudioThread();

        std::vector<std::int16_t> block(kBlockFrames * 2);
        struct Finish {
            FluidSequencer& self;
            ~Finish() {
                std::lock_guard lock(self.finishedMutex_);
                self.finished_ = true;
                self.finishedWake_.notify_all();
            }
        } finish{*this};
        while (!stop_.Requested()) {
            if (engine_->FadedOut()) {
                output_->Drain(kDrainLimit, stop_);
                return;
            }
            if (away_) LookForOutput();
            int frames = 0;
            switch (output_->WaitForRoom(kBlockFrames, frames, stop_)) {
                case BlockOutput::Status::Stopped: return;
                case BlockOutput::Status::Failed: LoseOutput(); continue;
                case BlockOutput::Status::Ready: break;
            }
            if (HoldWhileUnattended()) return;
            engine_->RenderS16(block.data(), frames);
            // Until the play releases a corked output, a block that begins at
            // a seek (a cue) replaces what the output holds: the silence from
            // before the seek, or an earlier cue.
            if (corked_ && !stop_.Released() && engine_->BlockBeganAtSeek()) output_->Flush();
            output_->Write(block.data(), frames);
        }
    }

    // The output is gone (its server went away): time goes on in silence,
    // so that the music resumes where it would be, while the audio thread
    // looks for the output again.
    void LoseOutput() {
        output_ = NewNullOutput();
        away_.emplace(Away{std::chrono::steady_clock::now()});
        std::fprintf(stderr, "kelvorix: %s went away; the music goes on once it is back\n",
                     system_->OutputName().c_str());
    }

    void LookForOutput() {
        const auto now = std::chrono::steady_clock::now();
        if (!away_->saidLong && now - away_->since >= kLongAway) {
            away_->saidLong = true;
            std::fprintf(stderr, "kelvorix: still no %s after %lld s; looking for it until the music ends\n",
                         WithoutArticle(system_->OutputName()).c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kLongAway).count()));
        }
        if (now < away_->nextLook) return;
        const std::optional<StereoVolume> volume = music_ ? music_->Get() : std::nullopt;
        std::unique_ptr<BlockOutput> back = system_->ReopenOutput(volume, corked_ && !stop_.Released());
        away_->nextLook = std::chrono::steady_clock::now() + kLookAgain;
        if (!back) return;
        output_ = std::move(back);
        away_.reset();
        std::fprintf(stderr, "kelvorix: %s is back; the music plays on\n", system_->OutputName().c_str());
    }

    static std::string WithoutArticle(const std::string& name) {
        return name.rfind("the ", 0) == 0 ? name.substr(4) : name;
    }

    struct Away {
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point nextLook = since + kLookAgain;
        bool saidLong = false;
    };

    std::unique_ptr<SequencerSystem> system_;
    const MusicLevel* music_;  // the MIDI volume an output starts at; may be null
    std::unique_ptr<FluidSynth> synth_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<BlockOutput> output_;  // used by the render thread alone while it runs
    fluid_audio_driver_t* driver_ = nullptr;
    LoopMode loopMode_ = LoopMode::Tick;
    std::atomic<bool> musicGain_{false};
    std::chrono::milliseconds driverQueue_{
        190};  // what the driver keeps queued  // the driver's blocks are scaled by the MIDI volume
    // The caller's: the output was opened corked and no play has come yet;
    // a seek has cued; the position it cued at; a play has come.
    bool cueing_ = false;
    bool cued_ = false;
    std::int32_t cueMs_ = 0;
    bool played_ = false;
    bool corked_ = false;       // the output was opened corked (set before the audio thread starts)
    std::optional<Away> away_;  // the audio thread's, once it runs: the output is gone and looked for
    // The player's last word that this copy owns the music (steady clock
    // ticks), whether it gives such words at all, and whether the
    // audio is held for the want of one.
    std::atomic<std::chrono::steady_clock::rep> lastWord_{0};
    std::atomic<bool> attended_{false};
    std::atomic<bool> held_{false};
    StopSignal stop_;
    std::thread thread_;
    // Set by the audio thread as it ends.
    std::mutex finishedMutex_;
    std::condition_variable finishedWake_;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<SequencerDevice> NewFluidSequencer(std::unique_ptr<SequencerSystem> system, const MusicLevel* music) {
    return std::make_unique<FluidSequencer>(std::move(system), music);
}

}  // namespace platform::sequencer
