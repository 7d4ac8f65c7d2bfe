#include "platform/sequencer/chase.h"

#include <algorithm>

namespace platform::sequencer {

namespace {

constexpr std::uint8_t kBankMsb = 0, kBankLsb = 32;
constexpr std::uint8_t kDataMsb = 6, kDataLsb = 38;
constexpr std::uint8_t kDataIncrement = 96, kRpnMsb = 101;
constexpr std::uint8_t kResetControllers = 121;
// The key the next note glides from; that note uses it up.
constexpr std::uint8_t kPortamentoControl = 84;
constexpr std::int16_t kUnset = ChannelState::kUnset;

// Data entry and the parameter number: what they do depends on the order in
// which they came, so they are sent again as they came.
bool IsParameterController(int n) { return n == kDataMsb || n == kDataLsb || (n >= kDataIncrement && n <= kRpnMsb); }
// Channel mode messages (sound off, notes off, local, omni, mono, poly) act at once and are not chased.
bool IsModeMessage(int n) { return n >= 120; }

// What "reset all controllers" resets, as the synthesizer does it: every
// controller below the mode messages but the bank, volume, balance, pan,
// sound controllers (70-79) and effect depths (91-95), which stay; and pitch
// bend and channel pressure. Programs stay, and so do the bend range and
// tunings that parameters set; the parameter selection, the data entry
// values and the generator offsets of non-registered parameters go, which
// the reset itself does when it is sent again among the parameters.
bool KeptByResetControllers(int n) {
    return n == kBankMsb || n == kBankLsb || n == 7 || n == 39 || n == 8 || n == 40 || n == 10 || n == 42 ||
           (n >= 70 && n <= 79) || (n >= 91 && n <= 95);
}

void ResetControllers(ChannelState& ch) {
    for (int n = 0; n < 120; ++n)
        if (!KeptByResetControllers(n)) ch.controller[n] = kUnset;
    ch.pitchBend = kUnset;
    ch.pressure = kUnset;
    if (!ch.parameterMessages.empty()) ch.parameterMessages.push_back({kResetControllers, 0});
}

void TrackController(ChannelState& ch, std::uint8_t n, std::uint8_t value) {
    if (IsParameterController(n)) {
        ch.parameterMessages.push_back({n, value});
        return;
    }
    if (n == kResetControllers) {
        ResetControllers(ch);
        return;
    }
    if (IsModeMessage(n)) return;
    ch.controller[n] = value;
}

void TrackChannelMessage(ChannelState& ch, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    switch (status & 0xF0) {
        case 0xB0: TrackController(ch, d1, d2); break;
        case 0xC0:
            ch.program = d1;
            ch.programBankMsb = ch.controller[kBankMsb];
            ch.programBankLsb = ch.controller[kBankLsb];
            break;
        case 0xD0: ch.pressure = d1; break;
        case 0xE0: ch.pitchBend = static_cast<std::int16_t>(d1 | (d2 << 7)); break;
        case 0x90:
            if (d2 > 0) ch.controller[kPortamentoControl] = kUnset;
            break;
        default: break;  // notes and key pressure are not chased
    }
}

// GM, GM2, GS and XG "system on" and reset messages put every channel back
// to its initial state.
bool IsResetSysex(const std::uint8_t* d, std::size_t n) {
    if (n >= 4 && d[0] == 0x7E && d[2] == 0x09 && (d[3] == 0x01 || d[3] == 0x02 || d[3] == 0x03)) return true;
    if (n >= 8 && d[0] == 0x41 && d[2] == 0x42 && d[3] == 0x12 && d[4] == 0x40 && d[5] == 0x00 && d[6] == 0x7F)
        return true;
    if (n >= 7 && d[0] == 0x43 && (d[1] & 0xF0) == 0x10 && d[2] == 0x4C && d[3] == 0x00 && d[4] == 0x00 &&
        d[5] == 0x7E && d[6] == 0x00)
        return true;
    return false;
}

class ChannelApplier {
public:
    ChannelApplier(int channel, MidiSink& sink) : channel_(static_cast<std::uint8_t>(channel)), sink_(sink) {}

    void Apply(const ChannelState& ch) {
        if (ch.program != kUnset) {
            // The bank the program came from; the bank controllers' present values follow.
            Control(kBankMsb, ch.programBankMsb);
            Control(kBankLsb, ch.programBankLsb);
            sink_.Send(0xC0 | channel_, static_cast<std::uint8_t>(ch.program), 0);
        }
        // The parameters first: a reset of the controllers among them would
        // undo the controllers sent before it.
        for (const auto& [n, value] : ch.parameterMessages) Control(n, value);
        for (int n = 0; n < 120; ++n) {
            if (!IsParameterController(n)) Control(static_cast<std::uint8_t>(n), ch.controller[n]);
        }
        if (ch.pitchBend != kUnset)
            sink_.Send(0xE0 | channel_, static_cast<std::uint8_t>(ch.pitchBend & 0x7F),
                       static_cast<std::uint8_t>(ch.pitchBend >> 7));
        if (ch.pressure != kUnset) sink_.Send(0xD0 | channel_, static_cast<std::uint8_t>(ch.pressure), 0);
    }

private:
    void Control(std::uint8_t n, std::int16_t value) {
        if (value != kUnset) sink_.Send(0xB0 | channel_, n, static_cast<std::uint8_t>(value));
    }

    std::uint8_t channel_;
    MidiSink& sink_;
};

}  // namespace

void SendEvent(const Timeline& timeline, const MidiEvent& event, MidiSink& sink) {
    if (event.status == kSysexStatus) {
        sink.Sysex(timeline.SysexData(event), timeline.SysexSize(event));
    } else {
        sink.Send(event.status, event.data1, event.data2);
    }
}

ChaseState ChaseTo(const Timeline& timeline, std::int64_t us) {
    ChaseState state;
    for (std::size_t i = 0; i < timeline.events.size(); ++i) {
        const MidiEvent& e = timeline.events[i];
        if (e.us >= us) break;
        if (e.status != kSysexStatus) {
            TrackChannelMessage(state.channels[e.status & 0x0F], e.status, e.data1, e.data2);
            continue;
        }
        if (IsResetSysex(timeline.SysexData(e), timeline.SysexSize(e))) {
            state.channels = {};
            state.sysex.clear();
        }
        state.sysex.push_back(i);
    }
    return state;
}

void ApplyChase(const ChaseState& state, const Timeline& timeline, MidiSink& sink) {
    sink.Reset();
    for (std::size_t i : state.sysex) SendEvent(timeline, timeline.events[i], sink);
    for (int c = 0; c < 16; ++c) ChannelApplier(c, sink).Apply(state.channels[c]);
}

bool IsResetEvent(const Timeline& timeline, const MidiEvent& event) {
    return event.status == kSysexStatus && IsResetSysex(timeline.SysexData(event), timeline.SysexSize(event));
}

}  // namespace platform::sequencer
