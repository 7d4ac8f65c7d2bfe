#include "guard/host_catalogue.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/text.h"

using platform::LowerCase;

namespace {

bool EndsWithExe(const std::string& lowerName) {
    return lowerName.size() >= 4 && lowerName.compare(lowerName.size() - 4, 4, ".exe") == 0;
}

// The file name of a word of a command line: the text after its last "/".
std::string FileNameOf(const std::string& word) {
    const std::size_t slash = word.find_last_of('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

// How many words after the first may name the script an interpreter runs.
constexpr std::size_t kScriptWords = 8;

}  // namespace

void HostCatalogue::Add(const std::string& name, const std::string& path) {
    if (Entries.empty()) {
        MinNameLen = static_cast<std::int32_t>(name.size());
        MaxPathLen = static_cast<std::int32_t>(path.size());
    }
    Entries.push_back(name);
    Entries.push_back(path);
    MinNameLen = std::min(MinNameLen, static_cast<std::int32_t>(name.size()));
    MaxPathLen = std::max(MaxPathLen, static_cast<std::int32_t>(std::max(name.size(), path.size())));
}

void HostCatalogue::Build() {
    Entries.clear();
    lookup_ = Lookup();
    const std::string basePath = LowerCase(platform::ExtractFilePath(platform::GetCurrentDir()));
    MinNameLen = 0;
    MaxPathLen = static_cast<std::int32_t>(basePath.size());

    const auto byName = [this](const std::string& name, const std::string& path) {
        Add(name, path);
        lookup_.byName.insert(name);
        lookup_.byName.insert(path);
        (EndsWithExe(name) ? lookup_.exeKernelNames : lookup_.kernelNamesByName)
            .insert(name.substr(0, kKernelNameLength));
    };
    const auto byFile = [this](const std::string& name, const std::string& path, const platform::FileKey& key) {
        Add(name, path);
        lookup_.fileNames.insert(name);
        lookup_.fileNames.insert(path);
        lookup_.fileKernelNames.insert(name.substr(0, kKernelNameLength));
        lookup_.files.insert(key);
    };

    // The "*.exe" files first, then the files marked as programs that are
    // not among them, in the order of the folder search.
    std::unordered_set<std::string> found;
    for (const std::string& file : platform::FindFiles("..", ".exe")) {
        if (!found.insert(file).second) continue;
        const std::string name = LowerCase(file);
        byName(name, basePath + name);
    }
    for (const platform::ExecutableFile& file : platform::FindExecutables("..")) {
        if (!found.insert(file.name).second) continue;
        const std::string name = LowerCase(file.name);
        if (EndsWithExe(name) || !file.key) {
            byName(name, basePath + name);
        } else {
            byFile(name, basePath + name, *file.key);
        }
    }
    // A named executable given as a path counts by what runs where the
    // system knows that file; else (a bare name, a "*.exe", a path that names
    // no file) by its file name wherever it lies, and by its full path when
    // it is given as one.
    for (const std::string& named : platform::NamedHostExecutables()) {
        const std::string name = LowerCase(platform::ExtractFileName(named));
        if (name.empty()) continue;
        const bool isPath = name.size() != named.size();
        const std::optional<platform::FileKey> key =
            isPath && !EndsWithExe(name) ? platform::IdentifyFile(named) : std::nullopt;
        if (key) {
            byFile(name, LowerCase(named), *key);
        } else {
            byName(name, LowerCase(named));
        }
    }
}

HostCatalogue HostCatalogue::Built() {
    HostCatalogue catalogue;
    catalogue.Build();
    return catalogue;
}

bool HostCatalogue::Contains(const std::string& name) const { return lookup_.byName.count(LowerCase(name)) != 0; }

bool HostCatalogue::ContainsAny(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        if (lookup_.byName.count(name) != 0) return true;
    }
    return false;
}

bool HostCatalogue::NamesAnEntry(const std::string& name) const {
    const std::string lower = LowerCase(name);
    return lookup_.byName.count(lower) != 0 || lookup_.fileNames.count(lower) != 0;
}

bool HostCatalogue::ContainsKernelName(const std::string& kernelName) const {
    if (kernelName.empty()) return false;
    const std::string lower = LowerCase(kernelName);
    return lookup_.kernelNamesByName.count(lower) != 0 || lookup_.exeKernelNames.count(lower) != 0 ||
           lookup_.fileKernelNames.count(lower) != 0;
}

bool HostCatalogue::RunsCatalogued(platform::ProcessDetails& details, const platform::ProcessEntry& entry) const {
    // The file it runs, when it is named like a file of the catalogue.
    const std::string exeName = LowerCase(entry.exeFile);
    if (lookup_.fileNames.count(exeName) != 0) {
        const std::optional<platform::FileKey> runs = details.Executable();
        if (runs && lookup_.files.count(*runs) != 0) return true;
    }
    // The script an interpreter runs, when a word after the first is named
    // like a file of the catalogue.
    const std::vector<std::string>& words = details.Arguments();
    for (std::size_t i = 0; i < words.size() && i < kScriptWords; ++i) {
        if (lookup_.fileNames.count(LowerCase(FileNameOf(words[i]))) == 0) continue;
        const std::optional<platform::FileKey> script = details.Script();
        if (script && lookup_.files.count(*script) != 0) return true;
        break;
    }
    return false;
}

bool HostCatalogue::ContainsProcess(const platform::ProcessEntry& entry) const {
    if (Contains(entry.exeFile)) return true;
    const bool byFile = !lookup_.files.empty();
    if (byFile && entry.details && RunsCatalogued(*entry.details, entry)) return true;
    // The kernel name, only where an entry other than a "*.exe" name can
    // match by it: a program started under another first word.
    if (lookup_.kernelNamesByName.empty() && lookup_.fileKernelNames.empty()) return false;
    const std::string kernelName = LowerCase(entry.KernelName());
    if (kernelName.empty()) return false;
    if (lookup_.kernelNamesByName.count(kernelName) != 0) return true;
    if (!byFile || lookup_.fileKernelNames.count(kernelName) == 0 || !entry.details) return false;
    const std::optional<platform::FileKey> runs = entry.details->Executable();
    if (runs && lookup_.files.count(*runs) != 0) return true;
    const std::optional<platform::FileKey> script = entry.details->Script();
    return script && lookup_.files.count(*script) != 0;
}
