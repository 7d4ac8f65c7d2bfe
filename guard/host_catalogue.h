// The host's executables: the files matching "*.exe" in the folder above the
// working folder, the files there that the system marks as programs, and the
// executables named in the settings, each recorded by its lower-case file
// name and full path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processes.h"

class HostCatalogue {
public:
    // Fills the catalogue from the folder above the current working folder
    // and the settings.
    void Build();
    // True when `name`, in lower case, is one of the entries.
    bool Contains(const std::string& name) const;
    // True when an element of `names` (already in lower case, compared
    // unchanged) is one of the entries.
    bool ContainsAny(const std::vector<std::string>& names) const;
    // True when the process runs an executable of the catalogue: by its
    // executable name, or by the system's short kernel name of it.
    bool ContainsProcess(const platform::ProcessEntry& entry) const;
    // True when `kernelName`, in lower case, is the start of an entry's file
    // name as the system cuts it to kKernelNameLength bytes.
    bool ContainsKernelName(const std::string& kernelName) const;

    // How many bytes of a file name the system keeps as a kernel name.
    static constexpr std::size_t kKernelNameLength = 15;

    std::int32_t MinNameLen = 0;  // shortest file name in Entries
    std::int32_t MaxPathLen = 0;  // longest full path in Entries
    // For each executable, its file name and then its full path, in the
    // order of the folder search; the named executables last.
    std::vector<std::string> Entries;

private:
    void Add(const std::string& lowerName, const std::string& lowerPath);
    bool Matches(const std::string& lowerName) const;

    std::vector<std::string> kernelNames_;
};
