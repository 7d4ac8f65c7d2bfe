// Start-up's process scan: the claim of the player slot and one walk of the
// process list against start-up's host catalogue.
#pragma once

#include <functional>

#include "guard/host_catalogue.h"
#include "guard/process_scan.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "guard/player_slot.h"

// Claims the player slot ("exit": for nobody), scans against the catalogue
// `hosts` gives, then makes the terminate request when argument 1 is "exit".
// A copy that finds a newer copy's claim scans nothing and asks `hosts` for
// nothing.
ProcessScan ScanAtStartup(platform::Application& application, const platform::CommandLine& commandLine,
                          PlayerSlot& slot, const std::function<const HostCatalogue&()>& hosts);
