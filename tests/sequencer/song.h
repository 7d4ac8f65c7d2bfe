// A one-track song for the chase and transport tests, read into a timeline.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/midi_builder.h"
#include "platform/sequencer/midi_file.h"

namespace seq_test {

// One tick is one millisecond: 500 ticks a quarter note at 500,000 µs.
inline platform::sequencer::Timeline Song(const std::function<void(midi_fixtures::Track&)>& fill) {
    using namespace platform::sequencer;
    midi_fixtures::MidiFile f(0, 500);
    fill(f.AddTrack().Tempo(0, 500000));
    Timeline t;
    EXPECT_EQ(ParseMidi(f.Build(), t), ReadError::None);
    return t;
}

}  // namespace seq_test
