// The player window and its playback loop.
#pragma once

#include <memory>

#include "guard/host_catalogue.h"
#include "guard/host_watch.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/forms.h"
#include "platform/media_player.h"
#include "guard/player_slot.h"
#include "player/play_range.h"
#include "player/program_windows.h"

// How long a new copy waits for the copy it replaced to end before it plays.
inline constexpr int kHandOverWaitMs = 1000;

class PlayerWindow : public platform::Form {
public:
    // `hostWatch` holds the host that start-up's scan found, if any, for the first tick.
    PlayerWindow(platform::Application& application, const platform::CommandLine& commandLine, ProgramWindows& windows,
                 PlayerSlot& slot, HostWatch hostWatch = HostWatch(),
                 std::shared_ptr<const HostCatalogue> hosts = nullptr);

    platform::MediaPlayer* music;
    platform::Label* title;   // "kelvorix music"
    platform::Label* credit;  // "design"
    platform::Label* year;    // "(c) 2026"
    platform::Timer* tick;
    platform::Label* aboutLink;  // "[about]"

    // Creation: builds the host catalogue unless start-up gave its own, opens the file named by argument
    // 1 beside the executable, reads the play range, seeks, takes the player
    // slot over (a failed open or a malformed start or end takes it over too,
    // then raises), waits until the copy this
    // one replaced has ended, and plays. A copy that a newer one overtook
    // meanwhile ends instead.
    void OpenAndPlay();
    // Every tick: ends the program at once, its music stopped, when the
    // player slot names another copy; ends it when no host runs any more;
    // restarts the range (or ends a single play) at its end.
    void CheckHostAndRange();
    // A click on the window or its other labels: to the taskbar, the about
    // window hidden.
    void Minimize();
    // "[about]": shows or hides the about window against this window's
    // right edge.
    void ToggleAbout();

    const PlayRange& Range() const { return range_; }

private:
    // Stops the music at once and makes the terminate request.
    void StopAndEnd();

    platform::Application& application_;
    const platform::CommandLine commandLine_;
    ProgramWindows& windows_;
    PlayerSlot& slot_;
    // Written only by ReadPlayRange.
    PlayRange range_;
    // The host catalogue of start-up (else built on creation), asked on every tick.
    std::shared_ptr<const HostCatalogue> hosts_;
    // Asks whether a host runs, looking at the one it found last while it runs.
    HostWatch hostWatch_;
};
