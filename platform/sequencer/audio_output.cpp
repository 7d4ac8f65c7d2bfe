/*
 * Reads the audio setting and provides the outputs that need no sound device: paced silence and a
 * WAV file. The audio thread alternates WaitForRoom and Write; each Write moves the pacer on, and
 * the next wait lasts until that much audio would have been played. A StopSignal shared with other
 * threads cuts the wait short.
 */
#include "platform/sequencer/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/sequencer/engine.h"
#include "platform/sequencer/wav_writer.h"

namespace platform::sequencer {

// The sound server's software volume is cubic: the linear factor is the cube
// of the volume's share of full volume (0x10000).
double LinearGain(std::uint32_t volume) {
    const double share = static_cast<double>(volume) / 65536.0;
    // Half volume, 0x8000, gives 0.5 cubed, a gain of 0.125.
    return share * share * share;
}

AudioSetting ParseAudioSetting(const char* text) {
    if (!text || !*text) return {};
    std::string s = text;
    if (s == "pulseaudio") return {AudioSetting::Kind::Pulse, ""};
    if (s == "null") return {AudioSetting::Kind::Null, ""};
    // A bare "file:" leaves an empty path, which WavFileOutput::Open refuses.
    if (s.rfind("file:", 0) == 0) return {AudioSetting::Kind::File, s.substr(5)};
    return {AudioSetting::Kind::Driver, s};
}

void StopSignal::Request() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
    // Called with the mutex held, so the function must not call back into anything here that locks
    // it.
    if (waker_) waker_();
}

void StopSignal::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
    if (waker_) waker_();
}

StopSignal::Waker::Waker(StopSignal& signal, std::function<void()> wake) : signal_(signal) {
    std::lock_guard lock(signal_.mutex_);
    signal_.waker_ = std::move(wake);
}

StopSignal::Waker::~Waker() {
    // Taking the mutex waits for a wake call in progress, so what the function refers to may go
    // away once this destructor has returned.
    std::lock_guard lock(signal_.mutex_);
    signal_.waker_ = nullptr;
}

void StopSignal::Clear() {
    std::lock_guard lock(mutex_);
    stop_ = false;
    released_ = false;
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The condition looks at the stop request alone: a release wakes the thread, but it then waits
    // on until the deadline.
    return wake_.wait_until(lock, deadline, [&] { return stop_.load(); });
}

void Pacer::Start(Clock::time_point now) {
    started_ = true;
    base_ = now;
    frames_ = 0;
}

Pacer::Clock::time_point Pacer::Due() const {
    // Whole seconds apart, so that days of audio do not overflow the nanoseconds.
    const std::chrono::seconds whole(frames_ / kSampleRate);
    // At 44100 frames a second, 66150 frames are one whole second and 22050 frames over, which
    // make 500,000,000 ns.
    const std::chrono::nanoseconds part((frames_ % kSampleRate) * 1'000'000'000 / kSampleRate);
    return base_ + std::chrono::duration_cast<Clock::duration>(whole + part);
}

void Pacer::CatchUp(Clock::time_point now) {
    // A smaller delay is kept: the next blocks are then due at once until the output has caught
    // up.
    if (now - Due() > std::chrono::seconds(1)) Start(now);
}

namespace {

// Silence in real time: what a real output would take, nothing written.
class PacedOutput : public BlockOutput {
public:
    Status WaitForRoom(int maxFrames, int& frames, StopSignal& stop) override {
        frames = maxFrames;
        auto now = Pacer::Clock::now();
        if (!pacer_.Started()) pacer_.Start(now);
        pacer_.CatchUp(now);
        // No frames are counted before the first block, so it is due immediately.
        return stop.WaitUntil(pacer_.Due()) ? Status::Stopped : Status::Ready;
    }
    void Write(const std::int16_t*, int frames) override { pacer_.Advance(frames); }

private:
    Pacer pacer_;
};

class WavFileOutput final : public PacedOutput {
public:
    bool Open(const std::string& path, std::optional<StereoVolume> volume) {
        if (volume) gain_ = {LinearGain(volume->left), LinearGain(volume->right)};
        return !path.empty() && wav_.Open(path, kSampleRate, 2);
    }
    void Write(const std::int16_t* interleaved, int frames) override {
        const std::size_t samples = static_cast<std::size_t>(frames) * 2;
        if (!gain_) {
            wav_.Append(interleaved, samples);
        } else {
            scaled_.resize(samples);
            for (std::size_t i = 0; i < samples; ++i) {
                const double g = i % 2 == 0 ? gain_->first : gain_->second;
                const double v = std::round(interleaved[i] * g);
                // A volume above 0x10000 gives a gain above 1: at twice full volume, 20000 becomes
                // 160000 and is held at 32767.
                scaled_[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
            }
            wav_.Append(scaled_.data(), samples);
        }
        // Advances the pacer; without it every block would be due at once and the file would not
        // take real time.
        PacedOutput::Write(interleaved, frames);
    }

private:
    WavWriter wav_;
    std::optional<std::pair<double, double>> gain_;  // left, right
    std::vector<std::int16_t> scaled_;
};

}  // namespace

std::unique_ptr<BlockOutput> NewNullOutput() { return std::make_unique<PacedOutput>(); }

std::unique_ptr<BlockOutput> NewWavFileOutput(const std::string& path, std::optional<StereoVolume> volume) {
    auto out = std::make_unique<WavFileOutput>();
    if (!out->Open(path, volume)) return nullptr;
    return out;
}

}  // namespace platform::sequencer
