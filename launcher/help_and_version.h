// "--help" and "--version", each as the only argument: the text the program
// prints on standard output before it ends with exit code 0, in place of
// everything else start-up would do.
#pragma once

#include <optional>
#include <string>

// The text for a command line of `count` arguments whose first is `first`;
// nothing for any other command line, which start-up then runs as ever.
std::optional<std::string> HelpOrVersionText(int count, const std::string& first);

std::string UsageText();
std::string VersionText();
