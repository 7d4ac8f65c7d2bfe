// Start-up: the program's entry point runs it once, straight through. It
// holds the windows it creates; the application destroys them after start-up
// has returned, so the object must outlive the application's run.
#pragma once

#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/player_slot.h"
#include "player/program_windows.h"

class Startup {
public:
    explicit Startup(platform::CommandLine commandLine);

    void Run(platform::Application& application);

    const ProgramWindows& Windows() const { return windows_; }

private:
    const platform::CommandLine commandLine_;
    ProgramWindows windows_;
    // This copy's claim of the player slot, made by the scan, checked by the player.
    platform::PlayerSlot slot_;
};
