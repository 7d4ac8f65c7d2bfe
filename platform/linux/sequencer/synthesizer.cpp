#include "platform/linux/sequencer/synthesizer.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <tuple>

namespace platform::linux_backend::sequencer {

namespace {

// The device reports its own failures; the library's messages would only
// clutter the standard error stream.
void QuietLibraryLog() {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
}

// A readable plain file that begins as a SoundFont (or DLS) does; anything
// else is refused before the library's loaders see it.
bool LooksLikeSoundFont(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream f(path, std::ios::binary);
    char head[12] = {};
    if (!f.read(head, sizeof head)) return false;
    return std::memcmp(head, "RIFF", 4) == 0 &&
           (std::memcmp(head + 8, "sfbk", 4) == 0 || std::memcmp(head + 8, "DLS ", 4) == 0);
}

}  // namespace

bool SoundsTheSameWithSamplesOnDemand(int major, int minor, int micro) {
    return std::tuple{major, minor, micro} >= std::tuple{2, 4, 4};
}

bool LoadSamplesOnDemand() {
    int major = 0, minor = 0, micro = 0;
    fluid_version(&major, &minor, &micro);
    return SoundsTheSameWithSamplesOnDemand(major, minor, micro);
}

std::unique_ptr<FluidSynth> FluidSynth::Create(const std::string& soundFont, std::string& error) {
    QuietLibraryLog();
    std::unique_ptr<FluidSynth> s(new FluidSynth());
    s->settings_ = new_fluid_settings();
    if (!s->settings_) {
        error = "The synthesizer could not be started";
        return nullptr;
    }
    fluid_settings_setnum(s->settings_, "synth.sample-rate", kSampleRate);
    // Only one thread at a time ever calls the synthesizer.
    fluid_settings_setint(s->settings_, "synth.threadsafe-api", 0);
    fluid_settings_setint(s->settings_, "synth.lock-memory", 0);
    fluid_settings_setint(s->settings_, "synth.dynamic-sample-loading", LoadSamplesOnDemand() ? 1 : 0);
    // Background music needs no low latency: large periods keep the CPU quiet
    // (used by FluidSynth's own audio drivers).
    fluid_settings_setint(s->settings_, "audio.period-size", 2048);
    fluid_settings_setint(s->settings_, "audio.periods", 4);
    s->synth_ = new_fluid_synth(s->settings_);
    if (!s->synth_) {
        error = "The synthesizer could not be started";
        return nullptr;
    }
    if (!LooksLikeSoundFont(soundFont) || fluid_synth_sfload(s->synth_, soundFont.c_str(), 1) == FLUID_FAILED) {
        error = "The SoundFont " + soundFont + " could not be loaded";
        return nullptr;
    }
    return s;
}

FluidSynth::~FluidSynth() {
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
}

void FluidSynth::Reset() { fluid_synth_system_reset(synth_); }

void FluidSynth::Send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int ch = status & 0x0F;
    switch (status & 0xF0) {
        case 0x80: fluid_synth_noteoff(synth_, ch, d1); break;
        case 0x90: fluid_synth_noteon(synth_, ch, d1, d2); break;  // velocity 0 is a note off
        case 0xA0: fluid_synth_key_pressure(synth_, ch, d1, d2); break;
        case 0xB0: fluid_synth_cc(synth_, ch, d1, d2); break;
        case 0xC0: fluid_synth_program_change(synth_, ch, d1); break;
        case 0xD0: fluid_synth_channel_pressure(synth_, ch, d1); break;
        case 0xE0: fluid_synth_pitch_bend(synth_, ch, d1 | (d2 << 7)); break;
        default: break;
    }
}

void FluidSynth::Sysex(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > INT_MAX) return;
    fluid_synth_sysex(synth_, reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr,
                      nullptr, 0);
}

void FluidSynth::AllNotesOff() {
    // A note off under a held sustain or sostenuto pedal only marks the note
    // sustained: the pedals go up first, so that every note ends.
    constexpr int kSustain = 64, kSostenuto = 66;
    const int channels = fluid_synth_count_midi_channels(synth_);
    for (int ch = 0; ch < channels; ++ch) {
        fluid_synth_cc(synth_, ch, kSustain, 0);
        fluid_synth_cc(synth_, ch, kSostenuto, 0);
    }
    fluid_synth_all_notes_off(synth_, -1);
}

void FluidSynth::RenderS16(std::int16_t* interleaved, int frames) {
    fluid_synth_write_s16(synth_, frames, interleaved, 0, 2, interleaved, 1, 2);
}

void FluidSynth::RenderFloat(float* left, float* right, int frames) {
    fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
}

}  // namespace platform::linux_backend::sequencer
