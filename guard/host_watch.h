// The player's look for a running host, made cheap while the host it found
// last keeps running.
#pragma once

#include <string>

#include "guard/host_catalogue.h"
#include "platform/processes.h"

enum class HostCheck {
    Running,  // a process of a catalogued executable runs
    Gone,     // none runs
    NoList,   // the process list could not be read: nothing is known
};

// Each check answers as a walk of a new process snapshot would. The first
// host a walk finds is kept; while that process runs under a catalogued
// name, a check looks at it alone. Once it has ended or runs another
// program, the check walks a new snapshot as before and keeps what it finds.
class HostWatch {
public:
    HostCheck Check(const HostCatalogue& catalogue);
    // Keeps a host that another walk found (`entry`, of a snapshot just
    // walked, a host of `catalogue`), so that the next check looks at it alone.
    void Keep(const platform::ProcessEntry& entry, const HostCatalogue& catalogue);
    bool Kept() const { return kept_.Kept(); }

private:
    platform::KeptProcess kept_;
    // The kept host matched by the file it runs (or its kernel name), not by
    // its name alone, running `keptExeFile_`.
    bool keptByFile_ = false;
    std::string keptExeFile_;
};
