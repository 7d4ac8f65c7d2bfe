#include "guard/host_watch.h"

using namespace platform;

HostCheck HostWatch::Check(const HostCatalogue& catalogue) {
    std::string exeFile;
    if (kept_.Running(exeFile) && (catalogue.Contains(exeFile) || (keptByFile_ && exeFile == keptExeFile_))) {
        return HostCheck::Running;
    }
    kept_.Forget();

    ProcessEntry entry;
    ProcessSnapshot snapshot;
    if (!snapshot.Valid() || !snapshot.First(entry)) return HostCheck::NoList;
    bool found = catalogue.ContainsProcess(entry);
    while (!found && snapshot.Next(entry)) found = catalogue.ContainsProcess(entry);
    if (!found) return HostCheck::Gone;
    Keep(entry, catalogue);
    return HostCheck::Running;
}

void HostWatch::Keep(const ProcessEntry& entry, const HostCatalogue& catalogue) {
    kept_.Keep(entry);
    // A host found by the file it runs (or a script, whose command line
    // names its interpreter) stays the host while it runs what it ran.
    keptByFile_ = !catalogue.Contains(entry.exeFile);
    keptExeFile_ = entry.exeFile;
}
