// The pieces of the Windows backend, each behind one factory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/sequencer/music_level.h"
#include "platform/sequencer/soundfont_search.h"
#include "platform/settings_file.h"

namespace platform::windows_backend {

// The command line, Toolhelp, files, time and error texts.
std::unique_ptr<System> NewWin32System();

// Win32 windows painted with GDI: the hidden application window, the forms,
// the message boxes, and the thread's message queue.
std::unique_ptr<Windowing> NewWin32Windowing();

// The wave and MIDI mappers of the multimedia system. The MIDI volume is
// also recorded in `music`, when given, for the synthesizer's output.
std::unique_ptr<Mixer> NewWinmmMixer(sequencer::MusicLevel* music = nullptr);

// The MCI sequencer device. It loops on the player's timer alone: when
// KELVORIX_LOOP=exact asks for loops at the sample, SetLoop hands `notice` a
// line that says so (the backend writes it to standard error once). Where no
// MIDI output device is installed its open says so to `notice`, and once the
// file is open calls `silent` (the backend shows it to the player).
std::unique_ptr<SequencerDevice> NewMciSequencer(std::function<void(const std::string&)> notice = {},
                                                 std::function<void()> silent = {});

// The settings of the environment and of kelvorix.conf in `programFolder`
// (a folder path ending in "\"), read once; the file's warnings go to
// standard error then.
const Settings& WindowsSettings(const std::string& programFolder);

// Where the SoundFont is looked for, in order: KELVORIX_SOUNDFONT, soundfont
// in kelvorix.conf (a relative path counts from the file's folder),
// kelvorix.sf2 in `programFolder`, and under Wine the places of the Linux
// system's General MIDI SoundFonts, through the drive of the Linux root.
std::vector<sequencer::SoundFontPlace> WindowsSoundFontPlaces(const Settings& settings,
                                                              const std::string& programFolder);

// The FluidSynth sequencer device on FluidSynth's Windows drivers (audio:
// wasapi, the default, dsound, waveout; file:PATH and null as everywhere),
// with the MIDI volume of `music` as the music's gain.
std::unique_ptr<SequencerDevice> NewFluidSequencer(const Settings& settings, const std::string& programFolder,
                                                   const sequencer::MusicLevel* music);

}  // namespace platform::windows_backend
