// The host's executables: the files matching "*.exe" in the folder above the
// working folder, each recorded by its lower-case file name and full path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HostCatalogue {
public:
    // Fills the catalogue from the folder above the current working folder.
    void Build();
    // True when `name`, in lower case, is one of the entries.
    bool Contains(const std::string& name) const;
    // True when an element of `names` (already in lower case, compared
    // unchanged) is one of the entries.
    bool ContainsAny(const std::vector<std::string>& names) const;

    std::int32_t MinNameLen = 0;  // shortest file name in Entries
    std::int32_t MaxPathLen = 0;  // longest full path in Entries
    // For each executable, its file name and then its full path, in the
    // order of the folder search.
    std::vector<std::string> Entries;

private:
    bool Matches(const std::string& lowerName) const;
};
