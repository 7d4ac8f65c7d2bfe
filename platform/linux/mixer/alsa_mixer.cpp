/*
 * Looks up named playback controls on an ALSA mixer and reads or sets their volume. Each entry
 * point opens a short-lived mixer, finds one control and closes the mixer on return, so a control
 * pointer is used only while its mixer is open. A failed open is not reported as such: it gives a
 * null control, which ends as a false result or a set that does nothing.
 */
#include "platform/linux/mixer/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include "platform/linux/mixer/volume_map.h"
#include "platform/linux/quiet_alsa.h"

namespace platform::linux_backend {

namespace {

// The simple-element mixer of one device, closed when it goes.
class Mixer {
public:
    explicit Mixer(const char* device) {
        if (snd_mixer_open(&mixer_, 0) < 0) {
            mixer_ = nullptr;
            return;
        }
        // The order matters: loading fills in the elements of the attached device through the
        // registered simple-element class. A failure at any step closes the handle here and nulls
        // it, so the destructor does not close it again.
        if (snd_mixer_attach(mixer_, device) < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
            snd_mixer_load(mixer_) < 0) {
            snd_mixer_close(mixer_);
            mixer_ = nullptr;
        }
    }
    ~Mixer() {
        if (mixer_ != nullptr) snd_mixer_close(mixer_);
    }
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // The first control of that name, or null.
    snd_mixer_elem_t* Find(const char* name) {
        if (mixer_ == nullptr) return nullptr;
        snd_mixer_selem_id_t* id = nullptr;
        if (snd_mixer_selem_id_malloc(&id) < 0) return nullptr;
        snd_mixer_selem_id_set_name(id, name);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer_, id);
        // The id is only a search key; the element belongs to the mixer and outlives it.
        snd_mixer_selem_id_free(id);
        return elem;
    }

    // "PCM" wins even when it has no playback volume; "Master" is tried only when "PCM" is absent.
    snd_mixer_elem_t* WaveControl() {
        snd_mixer_elem_t* pcm = Find("PCM");
        return pcm != nullptr ? pcm : Find("Master");
    }

private:
    snd_mixer_t* mixer_ = nullptr;
};

ChannelSide SideOf(snd_mixer_selem_channel_id_t channel) {
    switch (channel) {
        case SND_MIXER_SCHN_FRONT_LEFT:
        case SND_MIXER_SCHN_REAR_LEFT:
        case SND_MIXER_SCHN_SIDE_LEFT: return ChannelSide::Left;
        case SND_MIXER_SCHN_FRONT_RIGHT:
        case SND_MIXER_SCHN_REAR_RIGHT:
        case SND_MIXER_SCHN_SIDE_RIGHT: return ChannelSide::Right;
        default: return ChannelSide::Other;
    }
}

void SetPlayback(snd_mixer_elem_t* elem, std::uint32_t word) {
    if (elem == nullptr || !snd_mixer_selem_has_playback_volume(elem)) return;
    long min = 0, max = 0;
    if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) < 0) return;
    // One value for all channels: a mono control, or channels that move together.
    if (snd_mixer_selem_is_playback_mono(elem) || snd_mixer_selem_has_playback_volume_joined(elem)) {
        snd_mixer_selem_set_playback_volume_all(elem, ControlValue(ChannelValue(word, ChannelSide::Other), min, max));
        return;
    }
    // SND_MIXER_SCHN_LAST is itself a valid channel, hence the inclusive bound.
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (!snd_mixer_selem_has_playback_channel(elem, channel)) continue;
        snd_mixer_selem_set_playback_volume(elem, channel, ControlValue(ChannelValue(word, SideOf(channel)), min, max));
    }
}

}  // namespace

bool AlsaWaveControl(const char* device, bool& volumeControl) {
    // Declared before the mixer, so it is destroyed after it and also covers the close.
    QuietAlsaErrors quiet;
    Mixer mixer(device);
    snd_mixer_elem_t* wave = mixer.WaveControl();
    volumeControl = wave != nullptr && snd_mixer_selem_has_playback_volume(wave);
    return wave != nullptr;
}

void AlsaSetWaveVolume(const char* device, std::uint32_t word) {
    QuietAlsaErrors quiet;
    Mixer mixer(device);
    SetPlayback(mixer.WaveControl(), word);
}

void AlsaSetSynthVolume(const char* device, std::uint32_t word) {
    QuietAlsaErrors quiet;
    Mixer mixer(device);
    SetPlayback(mixer.Find("Synth"), word);
}

}  // namespace platform::linux_backend
