// Start-up: the program's entry point runs it once, straight through. It
// holds the windows it creates; the application destroys them after start-up
// has returned, so the object must outlive the application's run.
#pragma once

#include <memory>

#include "guard/host_catalogue.h"
#include "guard/host_watch.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/forms.h"
#include "guard/player_slot.h"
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
    PlayerSlot slot_;
    // From the moment a host was seen until the player takes over, a look
    // at the host every kHostGuardMs: once none runs, the terminate request,
    // which also closes a fatal error box that start-up left on the screen.
    void GuardHost(platform::Application& application);
    std::unique_ptr<platform::Timer> hostGuard_;
    // The host catalogue of this start, built the first time it is asked
    // for, then asked by the scan, the guard, the wave volume and the player.
    const std::shared_ptr<const HostCatalogue>& Hosts();
    std::shared_ptr<const HostCatalogue> hosts_;
    HostWatch hostWatch_;
};

inline constexpr unsigned kHostGuardMs = 250;
