/*
 * Works out once, at construction, the messages that carry the synthesizer from the state at a
 * range's end to the state at its start, so that each turn only replays lists. The constructor
 * chases the timeline to both points: a value the end has and the start lacks gets a default, and
 * the start's own values come from its chase. Turn sends the release, the defaults, the system
 * exclusive messages and the chase, in that order. The system exclusive messages are kept as
 * indices, so Turn needs the same unchanged timeline that the constructor was given.
 */
#include "platform/sequencer/loop_seam.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::sequencer {

namespace {

constexpr std::int16_t kUnset = ChannelState::kUnset;
constexpr std::uint8_t kSustain = 64, kSostenuto = 66;
constexpr std::uint8_t kBankMsb = 0, kBankLsb = 32;
constexpr std::uint8_t kDataMsb = 6, kDataLsb = 38;
constexpr std::uint8_t kNrpnLsb = 98, kNrpnMsb = 99, kRpnLsb = 100, kRpnMsb = 101;
constexpr std::uint8_t kNullParameter = 127;

// These act on whichever parameter is selected, so a default for one of them alone would mean
// nothing; the constructor restores them as whole sequences instead.
bool IsParameterController(int n) { return n == kDataMsb || n == kDataLsb || (n >= 96 && n <= kRpnMsb); }

// The synthesizer's value of a controller after a reset.
std::uint8_t DefaultController(int n) {
    switch (n) {
        case 7: return 100;  // volume
        case 8:
        case 10: return 64;  // balance, pan: the centre
        // 43 is the low half of 11 (11 + 32), so full expression needs 127 in both.
        case 11:
        case 43: return 127;                          // expression
        default: return n >= 70 && n <= 79 ? 64 : 0;  // sound controllers: no change
    }
}

// The channels on which the range itself enters parameter data or selects parameters.
std::array<bool, 16> ParametersTouched(const Timeline& timeline, std::int64_t startUs, std::int64_t endUs) {
    std::array<bool, 16> touched{};
    for (const MidiEvent& e : timeline.events) {
        // Events are in time order, so the first one at or past the end finishes the scan. An
        // event at startUs counts, one at endUs does not.
        if (e.us >= endUs) break;
        if (e.us < startUs || e.status == kSysexStatus || (e.status & 0xF0) != 0xB0) continue;
        if (IsParameterController(e.data1)) touched[e.status & 0x0F] = true;
    }
    return touched;
}

// Collects the channel messages that a chase sends; its reset is left out.
class MessageRecorder final : public MidiSink {
public:
    explicit MessageRecorder(std::vector<std::array<std::uint8_t, 3>>& out) : out_(out) {}
    void Reset() override {}
    void Send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) override { out_.push_back({status, d1, d2}); }
    void Sysex(const std::uint8_t*, std::size_t) override {}

private:
    std::vector<std::array<std::uint8_t, 3>>& out_;
};

}  // namespace

LoopSeam::LoopSeam(const Timeline& timeline, std::int64_t startUs, std::int64_t endUs, bool once)
    : startUs_(startUs),
      startFrame_(UsToFrame(startUs)),
      endFrame_(UsToFrame(endUs)),
      endMs_(static_cast<std::int32_t>(endUs / 1000)),
      once_(once) {
    // The state at the start, the events there included, and the state at the end.
    ChaseState start = ChaseTo(timeline, startUs + 1);
    // No + 1 here: events exactly at endUs belong after the range and stay out.
    const ChaseState end = ChaseTo(timeline, endUs);
    const std::array<bool, 16> touched = ParametersTouched(timeline, startUs, endUs);

    for (int c = 0; c < 16; ++c) {
        const auto channel = static_cast<std::uint8_t>(c);
        const auto control = [&](std::vector<Message>& out, int n, int value) {
            out.push_back({static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(n),
                           static_cast<std::uint8_t>(value)});
        };
        const ChannelState& s = start.channels[c];
        const ChannelState& e = end.channels[c];

        // Only the end state matters here: a pedal pressed before the range may still be down at
        // its end.
        for (std::uint8_t pedal : {kSustain, kSostenuto})
            if (e.controller[pedal] != kUnset) control(pedalsUp_, pedal, 0);

        // The bank goes first because a bank select takes effect only with the next program
        // change.
        if (e.program != kUnset && s.program == kUnset) {
            control(defaults_, kBankMsb, 0);
            control(defaults_, kBankLsb, 0);
            defaults_.push_back({static_cast<std::uint8_t>(0xC0 | channel), 0, 0});
        }
        // Numbers from 120 up are channel mode messages, not controllers; 120 itself would silence
        // the tails.
        for (int n = 0; n < 120; ++n) {
            if (IsParameterController(n)) continue;
            if (e.controller[n] != kUnset && s.controller[n] == kUnset) control(defaults_, n, DefaultController(n));
        }
        if (touched[c]) {
            // The registered parameters the synthesizer knows back to their initial data (a
            // bend range of two semitones, no fine or coarse tuning), and no parameter
            // selected; the chase of the start enters its own again.
            for (auto [lsb, msb] : {std::pair{0, 2}, {1, 64}, {2, 64}}) {
                // Data entry goes to the selected parameter, so the selection must precede it. For
                // the pair {0, 2} this sends 101=0, 100=0, 6=2, 38=0: a bend range of two
                // semitones.
                control(defaults_, kRpnMsb, 0);
                control(defaults_, kRpnLsb, lsb);
                control(defaults_, kDataMsb, msb);
                control(defaults_, kDataLsb, 0);
            }
            for (std::uint8_t n : {kRpnMsb, kRpnLsb, kNrpnMsb, kNrpnLsb}) control(defaults_, n, kNullParameter);
        }
        // The low seven bits come first: 0x00, 0x40 is 0x40 << 7 = 8192, the centre of 0..16383.
        if (e.pitchBend != kUnset && s.pitchBend == kUnset)
            defaults_.push_back({static_cast<std::uint8_t>(0xE0 | channel), 0x00, 0x40});
        if (e.pressure != kUnset && s.pressure == kUnset)
            defaults_.push_back({static_cast<std::uint8_t>(0xD0 | channel), 0, 0});
    }

    for (std::size_t i : start.sysex)
        if (!IsResetEvent(timeline, timeline.events[i])) sysex_.push_back(i);
    // Turn sends these from sysex_, so the recorded chase holds channel messages only.
    start.sysex.clear();
    std::vector<std::array<std::uint8_t, 3>> chased;
    MessageRecorder recorder(chased);
    ApplyChase(start, timeline, recorder);
    for (const auto& m : chased) chase_.push_back({m[0], m[1], m[2]});
}

void LoopSeam::ReleaseNotes(SynthPort& synth) const {
    // Pedals go up before the note-offs, or a held pedal would keep the released notes sounding.
    for (const Message& m : pedalsUp_) synth.Send(m.status, m.data1, m.data2);
    synth.AllNotesOff();
}

void LoopSeam::Turn(const Timeline& timeline, SynthPort& synth) const {
    ReleaseNotes(synth);
    // Defaults precede the chase, which may set the same parameters again; in the other order they
    // would wipe out the start's values.
    for (const Message& m : defaults_) synth.Send(m.status, m.data1, m.data2);
    for (std::size_t i : sysex_) SendEvent(timeline, timeline.events[i], synth);
    for (const Message& m : chase_) synth.Send(m.status, m.data1, m.data2);
}

bool LoopSeam::CarriedByTurn(const MidiEvent& event) {
    // This includes a reset message at the start, which Turn leaves out: it counts as carried so
    // that it is not played after the turn.
    if (event.status == kSysexStatus) return true;
    const int kind = event.status & 0xF0;
    return kind != 0x80 && kind != 0x90 && kind != 0xA0;
}

}  // namespace platform::sequencer
