// The start-up process scan: records every running process, asks other
// running copies of the program to quit, and tells whether a host runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/program_words.h"
#include "guard/host_catalogue.h"
#include "guard/host_watch.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "guard/player_slot.h"

// What the scan found.
struct ProcessScan {
    // The lower-case executable names of the processes running at start-up.
    std::vector<std::string> processNames;
    // Whether a process of the host folder runs.
    bool hostRunning = false;
    // Keeps the first host process the walk met, for the player's ticks.
    HostWatch hostWatch;
    // A newer copy had claimed the player slot: this copy ends at once, and
    // nothing was walked.
    bool newerCopyClaimed = false;
};

// Walks the running processes once against `hosts`: every name is recorded,
// every other copy is asked to quit, unless a newer copy has taken `slot`
// over meanwhile.
ProcessScan ScanProcesses(platform::Application& application, const platform::CommandLine& commandLine,
                          const HostCatalogue& hosts, PlayerSlot& slot);
