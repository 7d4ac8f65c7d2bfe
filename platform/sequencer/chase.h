// Chasing: the state of every channel at a point of the song, so that
// playing from there sounds as it would have had the song played up to it.
//
// Programs (with the bank they were chosen from), controllers, RPN and NRPN
// data, pitch bends, channel pressure and system exclusive messages are
// chased; notes are not. Only what the file sent is sent again: after the
// reset, the synthesizer holds its initial state for everything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/sequencer/midi_file.h"

namespace platform::sequencer {

// Where MIDI messages go: the synthesizer, or a recorder in tests.
class MidiSink {
public:
    virtual ~MidiSink() = default;
    // Every channel back to its initial state and every voice off at once.
    virtual void Reset() = 0;
    // A channel message: status 0x80..0xEF and its data bytes.
    virtual void Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) = 0;
    // A system exclusive message without its F0 and F7.
    virtual void Sysex(const std::uint8_t* data, std::size_t size) = 0;
};

// Sends one timeline event.
void SendEvent(const Timeline& timeline, const MidiEvent& event, MidiSink& sink);

struct ChannelState {
    static constexpr std::int16_t kUnset = -1;

    std::int16_t program = kUnset;
    std::int16_t programBankMsb = kUnset, programBankLsb = kUnset;  // the bank when the program was chosen
    std::array<std::int16_t, 128> controller{};                     // kUnset where never set
    std::int16_t pitchBend = kUnset;                                // 14-bit
    std::int16_t pressure = kUnset;
    // The data entry, data increment and decrement and parameter number
    // controllers (and the controller resets among them) in the order they
    // came: controller and value.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> parameterMessages;

    ChannelState() { controller.fill(kUnset); }
};

struct ChaseState {
    std::array<ChannelState, 16> channels;
    std::vector<std::size_t> sysex;  // indices into Timeline::events, in order
};

// The state made by the events before `us` (events at `us` itself are not
// included: they play when playing starts there).
ChaseState ChaseTo(const Timeline& timeline, std::int64_t us);

// Resets the sink and brings it into the chased state.
void ApplyChase(const ChaseState& state, const Timeline& timeline, MidiSink& sink);

// True for a system exclusive event that puts every channel back to its
// initial state (the GM, GM2, GS and XG resets).
bool IsResetEvent(const Timeline& timeline, const MidiEvent& event);

}  // namespace platform::sequencer
