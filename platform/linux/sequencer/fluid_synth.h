// The synthesizer: FluidSynth with one SoundFont, rendering at 44.1 kHz.
#pragma once

#include <fluidsynth.h>

#include <memory>
#include <string>

#include "platform/linux/sequencer/engine.h"

namespace platform::linux_backend::sequencer {

class FluidSynth final : public SynthPort {
public:
    // Loads the SoundFont once; null with `error` set when it cannot be had.
    static std::unique_ptr<FluidSynth> Create(const std::string& soundFont, std::string& error);
    ~FluidSynth() override;
    FluidSynth(const FluidSynth&) = delete;
    FluidSynth& operator=(const FluidSynth&) = delete;

    // The settings the synthesizer was made with; FluidSynth's audio drivers
    // take theirs from the same object.
    fluid_settings_t* settings() const { return settings_; }

    void Reset() override;
    void Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override;
    void Sysex(const std::uint8_t* data, std::size_t size) override;
    void AllNotesOff() override;
    void RenderS16(std::int16_t* interleaved, int frames) override;
    void RenderFloat(float* left, float* right, int frames) override;

private:
    FluidSynth() = default;

    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
};

}  // namespace platform::linux_backend::sequencer
