// The turn of a range that repeats at the sample: what the synthesizer is
// sent where playing jumps from the range's end back to its start.
//
// A seek resets the synthesizer, which cuts every sounding voice at once; the
// seam must not. It takes the pedals up and gives every note its note-off, so
// that the tails die away across the turn, then brings the channels into the
// state they have at the start: a controller, program, pitch bend or pressure
// that the range itself set goes back to the synthesizer's default where the
// start has no value of its own, so do the registered parameters on a channel
// whose parameters the range changes, and the chase of the start follows
// (reset messages left out, for they too would cut the tails). The state the
// chase brings includes the events at the start itself: after the turn only
// the notes of that instant are still to play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sequencer/engine.h"

namespace platform::sequencer {

class LoopSeam {
public:
    // A range of the timeline: `endUs` after `startUs`; with `once` playing
    // stops at the end instead of turning back.
    LoopSeam(const Timeline& timeline, std::int64_t startUs, std::int64_t endUs, bool once);

    std::int64_t StartUs() const { return startUs_; }
    std::int64_t StartFrame() const { return startFrame_; }
    std::int64_t EndFrame() const { return endFrame_; }
    std::int32_t EndMs() const { return endMs_; }
    bool Once() const { return once_; }

    // The end of the range: pedals up, every note off (its tail dies away).
    void ReleaseNotes(SynthPort& synth) const;
    // The whole turn: the release, the defaults, the chase of the start.
    void Turn(const Timeline& timeline, SynthPort& synth) const;

    // True for what the turn's chase already carries out at the start: every
    // event there but the notes (and their key pressure).
    static bool CarriedByTurn(const MidiEvent& event);

private:
    struct Message {
        std::uint8_t status, data1, data2;
    };

    std::int64_t startUs_;
    std::int64_t startFrame_;
    std::int64_t endFrame_;
    std::int32_t endMs_;
    bool once_;
    std::vector<Message> pedalsUp_;
    std::vector<Message> defaults_;
    std::vector<std::size_t> sysex_;  // indices into Timeline::events
    std::vector<Message> chase_;
};

}  // namespace platform::sequencer
