// The pieces of the Windows backend, each behind one factory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform::windows_backend {

// The command line, Toolhelp, files, time and error texts.
std::unique_ptr<System> NewWin32System();

// Win32 windows painted with GDI: the hidden application window, the forms,
// the message boxes, and the thread's message queue.
std::unique_ptr<Windowing> NewWin32Windowing();

// The wave and MIDI mappers of the multimedia system.
std::unique_ptr<Mixer> NewWinmmMixer();

// The MCI sequencer device. It loops on the player's timer alone: when
// KELVORIX_LOOP=exact asks for loops at the sample, SetLoop hands `notice` a
// line that says so (the backend writes it to standard error once).
std::unique_ptr<SequencerDevice> NewMciSequencer(std::function<void(const std::string&)> notice = {});

}  // namespace platform::windows_backend
