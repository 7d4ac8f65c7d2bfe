// The output volumes on the multimedia system's wave and MIDI mappers.
#include "platform/windows/parts.h"
#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

// A channel's 16-bit value on the scale of the music's gain, where 0x10000
// is full volume (as a sound server's stream volume).
std::uint32_t MusicVolume(std::uint32_t value) { return (value * 0x10000u + 0x7FFFu) / 0xFFFFu; }

class WinmmMixer final : public Mixer {
public:
    explicit WinmmMixer(sequencer::MusicLevel* music) : music_(music) {}

    bool WaveOutputCaps(bool& volumeControl) override {
        WAVEOUTCAPSA caps{};
        if (waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
        volumeControl = (caps.dwSupport & WAVECAPS_VOLUME) != 0;
        return true;
    }

    // The mapper's identifier stands where the calls take a device handle.
    void SetWaveVolume(std::uint32_t word) override {
        waveOutSetVolume(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)), word);
    }
    // The synthesizer's music follows it too.
    void SetMidiVolume(std::uint32_t word) override {
        if (music_ != nullptr) music_->Set({MusicVolume(word & 0xFFFFu), MusicVolume(word >> 16)});
        midiOutSetVolume(reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(MIDI_MAPPER)), word);
    }

private:
    sequencer::MusicLevel* music_;
};

static_assert(sizeof(WAVEOUTCAPSA) == 52, "the 8-bit wave capability record");

}  // namespace

std::unique_ptr<Mixer> NewWinmmMixer(sequencer::MusicLevel* music) { return std::make_unique<WinmmMixer>(music); }

}  // namespace platform::windows_backend
