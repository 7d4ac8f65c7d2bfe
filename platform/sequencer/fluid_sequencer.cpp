// The sequencer device: a MIDI file's timeline played through FluidSynth.
//
// Open reads the whole file, loads the SoundFont that the search finds and
// opens the audio output of the audio setting; from then on audio runs until Close, silent
// while nothing plays, so that the output and its clock are always there.
// With block outputs (a system's stream, a WAV file, silence) a thread of
// ours renders one block whenever the output has room for it; with
// FluidSynth's drivers the driver's thread asks for the blocks.
#include "platform/sequencer/fluid_sequencer.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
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
        if (ReadError e = ReadMidiFile(file, timeline); e != ReadError::None) {
            error = ReadErrorText(e);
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
            cueMs_ = std::clamp(position, 0, engine_->LengthMs());
            engine_->Play();
            // What an earlier cue queued is dropped.
            if (cued_) recue_ = true;
            cued_ = true;
        }
    }

    void Play() override {
        if (!engine_) return;
        played_ = true;
        engine_->Play();
        if (cueing_) {
            cueing_ = false;
            stop_.Release();
        }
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
        musicGain_ = false;
        recue_ = false;
    }

private:
    // What still sounds fades out and is played to its end before the output
    // closes, so that the music never stops with a click. The audio thread
    // renders the fade, then drains the output and ends.
    void FadeOut() {
        if (!engine_ || (!thread_.joinable() && !driver_) || !played_) return;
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
                output_ = NewWavFileOutput(setting.value, volume);
                if (!output_) error = "The audio file " + setting.value + " could not be written";
                break;
            case AudioSetting::Kind::Null: output_ = NewNullOutput(); break;
            default: {
                SequencerSystem::Output opened = system_->OpenOutput(
                    setting, volume, [this](const std::string& name) { return StartDriver(name); }, error);
                musicGain_ = opened.musicGain && music_ != nullptr;
                driverQueue_ = opened.driverQueue;
                if (opened.driver) return driver_ != nullptr;
                output_ = std::move(opened.block);
                cueing_ = output_ != nullptr && opened.corked;
                break;
            }
        }
        if (!output_) return false;
        try {
            thread_ = std::thread([this] { RenderLoop(); });
        } catch (const std::system_error&) {
            error = "The audio output could not be started";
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
        self->engine_->RenderFloat(out[0], out[1], len);
        if (self->musicGain_) self->ApplyMusicGain(out[0], out[1], len);
        return FLUID_OK;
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
            if (recue_.exchange(false)) output_->Flush();
            int frames = 0;
            switch (output_->WaitForRoom(kBlockFrames, frames, stop_)) {
                case BlockOutput::Status::Stopped: return;
                case BlockOutput::Status::Failed:
                    // The server is gone: keep time in silence so positions still advance.
                    output_ = NewNullOutput();
                    continue;
                case BlockOutput::Status::Ready: break;
            }
            engine_->RenderS16(block.data(), frames);
            output_->Write(block.data(), frames);
        }
    }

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
    std::atomic<bool> recue_{false};  // the audio thread drops what is queued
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
