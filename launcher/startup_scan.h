// Start-up's process scan: the claim of the player slot, start-up's own host
// catalogue and one walk of the process list.
#pragma once

#include "guard/process_scan.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "guard/player_slot.h"

// Claims the player slot ("exit": for nobody), builds start-up's own host
// catalogue, scans, then makes the terminate request when argument 1 is
// "exit". A copy that finds a newer copy's claim scans nothing.
ProcessScan ScanAtStartup(platform::Application& application, const platform::CommandLine& commandLine,
                          PlayerSlot& slot);
