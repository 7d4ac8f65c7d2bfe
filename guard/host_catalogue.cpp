#include "guard/host_catalogue.h"

#include "platform/files.h"
#include "platform/text.h"

using platform::LowerCase;

void HostCatalogue::Build() {
    Entries.clear();
    const std::string basePath = LowerCase(platform::ExtractFilePath(platform::GetCurrentDir()));
    const std::vector<std::string> found = platform::FindFiles("..", ".exe");

    if (found.empty()) {
        MinNameLen = 0;
        MaxPathLen = static_cast<std::int32_t>(basePath.size());
        return;
    }
    MinNameLen = static_cast<std::int32_t>(found.front().size());
    MaxPathLen = static_cast<std::int32_t>(basePath.size() + found.front().size());
    for (const std::string& file : found) {
        const std::string name = LowerCase(file);
        Entries.push_back(name);
        Entries.push_back(basePath + name);
        const auto nameLen = static_cast<std::int64_t>(name.size());
        const auto pathLen = static_cast<std::int64_t>(basePath.size() + name.size());
        if (nameLen < MinNameLen) {
            MinNameLen = static_cast<std::int32_t>(nameLen);
        } else if (pathLen > MaxPathLen) {
            MaxPathLen = static_cast<std::int32_t>(pathLen);
        }
    }
}

// Names outside the length bounds are discarded before any text is compared.
bool HostCatalogue::Matches(const std::string& lowerName) const {
    const auto length = static_cast<std::int64_t>(lowerName.size());
    if (length < MinNameLen || length > MaxPathLen) return false;
    for (const std::string& entry : Entries) {
        if (entry == lowerName) return true;
    }
    return false;
}

bool HostCatalogue::Contains(const std::string& name) const { return Matches(LowerCase(name)); }

bool HostCatalogue::ContainsAny(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        if (Matches(name)) return true;
    }
    return false;
}
