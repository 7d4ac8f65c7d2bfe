#include "guard/host_watch.h"

using namespace platform;

HostCheck HostWatch::Check(const HostCatalogue& catalogue) {
    std::string exeFile;
    if (kept_.Running(exeFile) && catalogue.Contains(exeFile)) return HostCheck::Running;
    kept_.Forget();

    ProcessEntry entry;
    ProcessSnapshot snapshot;
    if (!snapshot.Valid() || !snapshot.First(entry)) return HostCheck::NoList;
    bool found = catalogue.Contains(entry.exeFile);
    while (!found && snapshot.Next(entry)) found = catalogue.Contains(entry.exeFile);
    if (!found) return HostCheck::Gone;
    kept_.Keep(entry);
    return HostCheck::Running;
}
