// The pieces of the Windows backend, each behind one factory.
#pragma once

#include <memory>

#include "platform/backend.h"

namespace platform::windows_backend {

// The command line, Toolhelp, files, time and error texts.
std::unique_ptr<System> NewWin32System();

// Win32 windows painted with GDI: the hidden application window, the forms,
// the message boxes, and the thread's message queue.
std::unique_ptr<Windowing> NewWin32Windowing();

// The wave and MIDI mappers of the multimedia system.
std::unique_ptr<Mixer> NewWinmmMixer();

// The MCI sequencer device.
std::unique_ptr<SequencerDevice> NewMciSequencer();

}  // namespace platform::windows_backend
