// The pieces of the Linux backend, each behind one factory.
#pragma once

#include <memory>

#include "platform/backend.h"

namespace platform::sequencer {
class MusicLevel;
}

namespace platform::linux_backend {

// Windowing on X11. Connects to $DISPLAY on first use; Available() is false
// when no display can be opened.
std::unique_ptr<Windowing> NewX11Windowing();

// The sequencer: Standard MIDI Files played through FluidSynth, with the
// SoundFont and audio output of the settings (settings.h).
// An output it opens starts at the MIDI volume `music` holds, when given.
std::unique_ptr<SequencerDevice> NewFluidSequencer(const sequencer::MusicLevel* music = nullptr);

// True once SIGTERM, SIGINT or SIGHUP came: the program then ends in order.
bool TerminationRequested();

// /proc, POSIX files, time and the command line.
std::unique_ptr<System> NewPosixSystem(int argc, char** argv);

}  // namespace platform::linux_backend
