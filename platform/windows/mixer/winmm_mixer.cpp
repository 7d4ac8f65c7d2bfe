// The output volumes on the multimedia system's wave and MIDI mappers.
#include "platform/windows/parts.h"
#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

class WinmmMixer final : public Mixer {
public:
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
    void SetMidiVolume(std::uint32_t word) override {
        midiOutSetVolume(reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(MIDI_MAPPER)), word);
    }
};

static_assert(sizeof(WAVEOUTCAPSA) == 52, "the 8-bit wave capability record");

}  // namespace

std::unique_ptr<Mixer> NewWinmmMixer() { return std::make_unique<WinmmMixer>(); }

}  // namespace platform::windows_backend
