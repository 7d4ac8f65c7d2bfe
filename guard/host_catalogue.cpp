#include "guard/host_catalogue.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/text.h"

using platform::LowerCase;

void HostCatalogue::Add(const std::string& name, const std::string& path) {
    if (Entries.empty()) {
        MinNameLen = static_cast<std::int32_t>(name.size());
        MaxPathLen = static_cast<std::int32_t>(path.size());
    }
    Entries.push_back(name);
    Entries.push_back(path);
    MinNameLen = std::min(MinNameLen, static_cast<std::int32_t>(name.size()));
    MaxPathLen = std::max(MaxPathLen, static_cast<std::int32_t>(std::max(name.size(), path.size())));
    kernelNames_.push_back(name.substr(0, kKernelNameLength));
}

void HostCatalogue::Build() {
    Entries.clear();
    kernelNames_.clear();
    const std::string basePath = LowerCase(platform::ExtractFilePath(platform::GetCurrentDir()));
    std::vector<std::string> found = platform::FindFiles("..", ".exe");
    for (const std::string& file : platform::FindExecutables("..")) {
        if (std::find(found.begin(), found.end(), file) == found.end()) found.push_back(file);
    }

    MinNameLen = 0;
    MaxPathLen = static_cast<std::int32_t>(basePath.size());
    for (const std::string& file : found) {
        const std::string name = LowerCase(file);
        Add(name, basePath + name);
    }
    // A named executable counts by its file name wherever it lies, and by
    // its full path when it is given as one.
    for (const std::string& named : platform::NamedHostExecutables()) {
        const std::string name = LowerCase(platform::ExtractFileName(named));
        if (name.empty()) continue;
        Add(name, LowerCase(named));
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

bool HostCatalogue::ContainsKernelName(const std::string& kernelName) const {
    if (kernelName.empty()) return false;
    const std::string lower = LowerCase(kernelName);
    return std::find(kernelNames_.begin(), kernelNames_.end(), lower) != kernelNames_.end();
}

bool HostCatalogue::ContainsProcess(const platform::ProcessEntry& entry) const {
    return Contains(entry.exeFile) || ContainsKernelName(entry.kernelName);
}
