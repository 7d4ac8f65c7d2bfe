// The sequencer device both systems use: a MIDI file's timeline played
// through FluidSynth, over what each system supplies itself (its settings,
// the places of its SoundFont, and its own audio outputs).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/sequencer/audio_output.h"
#include "platform/sequencer/music_level.h"
#include "platform/sequencer/soundfont_search.h"

namespace platform::sequencer {

// What the device asks of the system it runs on.
class SequencerSystem {
public:
    virtual ~SequencerSystem() = default;

    // A setting ("audio", "loop", ...) of the user or the packager, when set.
    virtual std::optional<std::string> Setting(std::string_view key) const = 0;
    // The places where a SoundFont is looked for, in order.
    virtual std::vector<SoundFontPlace> SoundFontPlaces() const = 0;

    // An output of the system's own for `setting` (every kind but File and
    // Null, which the device opens itself): either a block output the device
    // drives from its audio thread, or a FluidSynth driver that `startDriver`
    // started (true when it did). `corked` says the block output holds what
    // it is given until the device releases it. `musicGain` says the output
    // has no volume of the music's own: the device then renders at the MIDI
    // volume as its gain (the one a sound server gives a stream of that
    // volume), following each change at once.
    // `pending` says no output answers yet (no sound server runs), but
    // ReopenOutput may give one later: the device keeps time in silence and
    // looks again meanwhile.
    struct Output {
        std::unique_ptr<BlockOutput> block;
        bool corked = false;
        bool driver = false;
        bool pending = false;
        bool musicGain = false;
        // What a driver keeps queued before it is heard, which the fade at
        // close waits out.
        std::chrono::milliseconds driverQueue{190};
    };
    using DriverStart = std::function<bool(const std::string& name)>;
    virtual Output OpenOutput(const AudioSetting& setting, std::optional<StereoVolume> volume,
                              const DriverStart& startDriver, std::string& error) const = 0;

    // Called first on the device's audio thread.
    virtual void EnterAudioThread() const {}

    // Opens again the block output that failed (its server went away) or
    // that OpenOutput left pending; null while none answers. Called on the
    // audio thread, about every 250 ms until one comes, so it returns within
    // a few hundred milliseconds. By default none ever comes back.
    virtual std::unique_ptr<BlockOutput> ReopenOutput(std::optional<StereoVolume> /*volume*/, bool /*corked*/) const {
        return nullptr;
    }
    // What the messages about an output that went away call it.
    virtual std::string OutputName() const { return "the audio output"; }
};

// `music`, when given, holds the MIDI volume an output starts at.
std::unique_ptr<SequencerDevice> NewFluidSequencer(std::unique_ptr<SequencerSystem> system,
                                                   const MusicLevel* music = nullptr);

}  // namespace platform::sequencer
