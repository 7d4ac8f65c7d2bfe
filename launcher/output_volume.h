// The system's wave and MIDI output volumes, set from percentages.
#pragma once

#include <cstdint>

// The magnitude of a value, clamped to 100.
int VolumePercentage(std::int32_t value);
// 255 x percentage / 100, rounded to the nearest, halves to the even neighbour.
int WaveLevel(int percentage);
// percentage x 65280 / 100, the remainder dropped.
std::uint32_t MidiChannelValue(int percentage);

// `playing`: this copy plays on after it (the game's sound goes back at its end).
void SetWaveVolume(std::int32_t value, bool playing = false);
void SetMidiVolume(std::int32_t value);
