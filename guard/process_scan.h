// The start-up process scan: records every running process, asks other
// running copies of the program to quit, and tells whether a host runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guard/host_catalogue.h"

// The application title of a playing copy, by which other copies find it.
inline constexpr const char* kPlayerTitle = "Kelvorix";

// Program-wide state that start-up creates and the scan fills.
// The lower-case executable names of the processes running at start-up.
extern std::vector<std::string> ProcessNames;
// Whether a process of the host folder runs.
extern bool HostRunning;
// The start-up host catalogue.
extern HostCatalogue StartupHostCatalogue;

void ScanProcesses();
void CheckProcess(std::uint32_t processId, const std::string& exeName, const std::string& ownFileName);
// Makes the terminate request when argument 1 is "exit".
void CheckExitKeyword();
