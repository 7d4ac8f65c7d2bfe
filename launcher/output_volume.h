// The system's wave and MIDI output volumes, set from percentages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "guard/host_catalogue.h"

// The magnitude of a value, clamped to 100.
int VolumePercentage(std::int32_t value);
// 255 x percentage / 100, rounded to the nearest, halves to the even neighbour.
int WaveLevel(int percentage);
// percentage x 65280 / 100, the remainder dropped.
std::uint32_t MidiChannelValue(int percentage);

// The wave volume, on the sound of the processes of the catalogue `hosts`
// gives (asked only where the system has a wave volume) where the system
// moves a program's sound by itself; without `hosts`, of a catalogue built
// here. `playing`: this copy plays on after it (the game's sound goes back
// at its end).
using HostCatalogueSource = std::function<std::shared_ptr<const HostCatalogue>()>;
void SetWaveVolume(std::int32_t value, const HostCatalogueSource& hosts = nullptr, bool playing = false);
void SetMidiVolume(std::int32_t value);
