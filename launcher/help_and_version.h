// "--help" and "--version", each as the only argument: the text the program
// prints on standard output before it ends with exit code 0, in place of
// everything else start-up would do.
#pragma once

#include <optional>
#include <string>

#include "platform/application.h"

// What the usage text says of the system it runs on: the folder delimiter of
// the save files' path, and which settings choose the sound.
struct UsageSystem {
    char pathDelimiter = '/';
    platform::SettingsFamily settings = platform::SettingsFamily::Linux;
};

// The text for a command line of `count` arguments whose first is `first`;
// nothing for any other command line, which start-up then runs as ever.
std::optional<std::string> HelpOrVersionText(int count, const std::string& first, const UsageSystem& system = {});

std::string UsageText(const UsageSystem& system = {});
std::string VersionText();
