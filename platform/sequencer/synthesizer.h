// The synthesizer: FluidSynth with one SoundFont, rendering at 44.1 kHz.
#pragma once

#include <fluidsynth.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sequencer/engine.h"
#include "platform/sequencer/midi_file.h"

namespace platform::sequencer {

// Loading samples only when a preset first plays them saves most of the
// memory of a large SoundFont. Before release 2.4.4 the library read past the
// end of samples that lack the zero padding SoundFonts should have when it
// loaded them so, which ticks audibly after some notes (TimGM6mb's drums
// among them); with those releases the SoundFont is loaded whole, so that the
// music sounds as the library's own player makes it.
bool SoundsTheSameWithSamplesOnDemand(int major, int minor, int micro);
// The same for the library this program runs with.
bool LoadSamplesOnDemand();

class FluidSynth final : public SynthPort {
public:
    // Loads the SoundFont once; null with `error` set when it cannot be had.
    // With `song`, only the samples the song can sound are loaded where that
    // is known to sound the same.
    static std::unique_ptr<FluidSynth> Create(const std::string& soundFont, std::string& error,
                                              const Timeline* song = nullptr);
    ~FluidSynth() override;
    FluidSynth(const FluidSynth&) = delete;
    FluidSynth& operator=(const FluidSynth&) = delete;

    // The settings the synthesizer was made with; FluidSynth's audio drivers
    // take theirs from the same object.
    fluid_settings_t* settings() const { return settings_; }
    // The synthesizer itself, for tests that read its state.
    fluid_synth_t* synth() const { return synth_; }
    // The bytes of sample data read for the song; 0 when loaded whole.
    std::uint64_t RangedBytes() const { return rangedBytes_; }

    void Reset() override;
    void Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override;
    void Sysex(const std::uint8_t* data, std::size_t size) override;
    void AllNotesOff() override;
    void RenderS16(std::int16_t* interleaved, int frames) override;
    void RenderFloat(float* left, float* right, int frames) override;

private:
    FluidSynth() = default;
    // Before a block while no voice sounds: whether what the effects still
    // ring has stayed below the 16-bit floor long enough to count as gone, so
    // that silence can be written without running the synthesizer.
    bool Quiet() const;
    // After a block rendered while no voice sounded: its loudest sample.
    void Measure(float loudest, int frames);

    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    std::uint64_t rangedBytes_ = 0;
    int fontFd_ = -1;  // the name a font loaded for a song is loaded under
    // How long the output has been below the 16-bit floor with no voice sounding.
    long long quietFrames_ = 0;
    std::vector<float> tail_;  // a block of the effects' tail, left then right
};

}  // namespace platform::sequencer
