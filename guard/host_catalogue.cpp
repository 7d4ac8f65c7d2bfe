#include "guard/host_catalogue.h"

#include <algorithm>
#include <optional>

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

// The path of a file of the host folder, the folder above the working one.
std::string ParentPath(const std::string& file) { return std::string("..") + platform::PathDelim() + file; }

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
    folderKeys_ = std::make_unique<FolderFileKeys>();
    const std::string basePath = LowerCase(platform::ExtractFilePath(platform::GetCurrentDir()));
    lookup_.folder = basePath;
    MinNameLen = 0;
    MaxPathLen = static_cast<std::int32_t>(basePath.size());

    const auto kernelNames = [this](const std::string& name, Rule rule) {
        if (rule == Rule::ByFile) {
            if (name.size() >= kKernelNameLength)
                lookup_.fileKernelNames[name.substr(0, kKernelNameLength)].push_back(name);
        } else {
            (EndsWithExe(name) ? lookup_.exeKernelNames : lookup_.kernelNamesByName)
                .insert(name.substr(0, kKernelNameLength));
        }
    };
    const auto inFolder = [&](const std::string& file, Rule rule) {
        const std::string name = LowerCase(file);
        Add(name, basePath + name);
        // Two names that differ in letter case only: the first one's rule.
        if (lookup_.folderNames.try_emplace(name, Lookup::FolderEntry{rule, rule == Rule::ByFile ? file : ""}).second &&
            rule == Rule::ByFile)
            ++lookup_.folderFiles;
        kernelNames(name, rule);
    };

    // The "*.exe" files first, then the files that may be marked as programs
    // that are not among them, in the order of the folder search. A "*.exe"
    // name among those counts by name where the system marks it.
    const std::vector<std::string> exeFiles = platform::FindFiles("..", ".exe");
    const std::vector<std::string> candidates = platform::FindProgramCandidates("..");
    Entries.reserve(2 * (exeFiles.size() + candidates.size()));
    lookup_.folderNames.reserve(exeFiles.size() + candidates.size());
    for (const std::string& file : exeFiles) inFolder(file, Rule::ByName);
    for (const std::string& file : candidates) {
        const std::string name = LowerCase(file);
        if (lookup_.folderNames.count(name) != 0) continue;
        if (!EndsWithExe(name)) {
            inFolder(file, Rule::ByFile);
        } else if (platform::IdentifyExecutable(ParentPath(file))) {
            inFolder(file, Rule::ByName);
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
        const Rule rule = key ? Rule::ByFile : Rule::ByName;
        Add(name, LowerCase(named));
        lookup_.namedNames.emplace(name, rule);
        lookup_.namedNames.emplace(LowerCase(named), rule);
        if (key) lookup_.namedFiles.insert(*key);
        kernelNames(name, rule);
    }
}

HostCatalogue HostCatalogue::Built() {
    HostCatalogue catalogue;
    catalogue.Build();
    return catalogue;
}

std::string HostCatalogue::FolderName(const std::string& lower) const {
    const std::size_t folder = lookup_.folder.size();
    if (lower.size() > folder && lower.compare(0, folder, lookup_.folder) == 0) return lower.substr(folder);
    return lower;
}

const HostCatalogue::Rule* HostCatalogue::RuleOf(const std::string& lower) const {
    if (auto named = lookup_.namedNames.find(lower); named != lookup_.namedNames.end()) return &named->second;
    // A name, or a path in the host folder.
    if (auto entry = lookup_.folderNames.find(FolderName(lower)); entry != lookup_.folderNames.end()) {
        return &entry->second.rule;
    }
    return nullptr;
}

bool HostCatalogue::Contains(const std::string& name) const {
    const Rule* rule = RuleOf(LowerCase(name));
    return rule != nullptr && *rule == Rule::ByName;
}

bool HostCatalogue::ContainsAny(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        const Rule* rule = RuleOf(name);
        if (rule != nullptr && *rule == Rule::ByName) return true;
    }
    return false;
}

bool HostCatalogue::NamesAnEntry(const std::string& name) const { return RuleOf(LowerCase(name)) != nullptr; }

bool HostCatalogue::IsFileOf(const std::string& lower, const platform::FileKey& key) const {
    if (auto named = lookup_.namedNames.find(lower); named != lookup_.namedNames.end()) {
        if (named->second == Rule::ByFile && lookup_.namedFiles.count(key) != 0) return true;
    }
    const auto file = lookup_.folderNames.find(FolderName(lower));
    if (file == lookup_.folderNames.end() || file->second.rule != Rule::ByFile) return false;
    std::optional<platform::FileKey> known;
    {
        std::lock_guard<std::mutex> lock(folderKeys_->mutex);
        auto [entry, added] = folderKeys_->known.try_emplace(file->first);
        if (added) entry->second = platform::IdentifyExecutable(ParentPath(file->second.listedName));
        known = entry->second;
    }
    return known && *known == key;
}

bool HostCatalogue::IsFileOfKernelName(const std::string& lower, const platform::FileKey& key) const {
    if (lower.size() < kKernelNameLength) return IsFileOf(lower, key);
    const auto names = lookup_.fileKernelNames.find(lower);
    if (names == lookup_.fileKernelNames.end()) return false;
    for (const std::string& name : names->second) {
        if (IsFileOf(name, key)) return true;
    }
    return false;
}

bool HostCatalogue::IsFileKernelName(const std::string& lower) const {
    if (lower.size() >= kKernelNameLength) return lookup_.fileKernelNames.count(lower) != 0;
    const Rule* rule = RuleOf(lower);
    return rule != nullptr && *rule == Rule::ByFile;
}

bool HostCatalogue::ContainsKernelName(const std::string& kernelName) const {
    if (kernelName.empty()) return false;
    const std::string lower = LowerCase(kernelName);
    return lookup_.kernelNamesByName.count(lower) != 0 || lookup_.exeKernelNames.count(lower) != 0 ||
           IsFileKernelName(lower);
}

bool HostCatalogue::RunsCatalogued(platform::ProcessDetails& details, const platform::ProcessEntry& entry) const {
    const auto isFile = [this](const std::string& lower) {
        const Rule* rule = RuleOf(lower);
        return rule != nullptr && *rule == Rule::ByFile;
    };
    // The file it runs, when it is named like a file of the catalogue.
    const std::string exeFile = LowerCase(entry.exeFile);
    if (isFile(exeFile)) {
        const std::optional<platform::FileKey> runs = details.Executable();
        if (runs && IsFileOf(exeFile, *runs)) return true;
    }
    // The script an interpreter runs, when a word after the first is named
    // like a file of the catalogue.
    const std::vector<std::string>& words = details.Arguments();
    for (std::size_t i = 0; i < words.size() && i < kScriptWords; ++i) {
        const std::string word = LowerCase(FileNameOf(words[i]));
        if (!isFile(word)) continue;
        const std::optional<platform::FileKey> script = details.Script();
        if (script && IsFileOf(word, *script)) return true;
        break;
    }
    return false;
}

bool HostCatalogue::ContainsProcess(const platform::ProcessEntry& entry) const {
    if (Contains(entry.exeFile)) return true;
    const bool byFile = CountsByFile();
    if (byFile && entry.details && RunsCatalogued(*entry.details, entry)) return true;
    // The kernel name, only where an entry other than a "*.exe" name can
    // match by it: a program started under another first word.
    if (lookup_.kernelNamesByName.empty() && !byFile) return false;
    const std::string kernelName = LowerCase(entry.KernelName());
    if (kernelName.empty()) return false;
    if (lookup_.kernelNamesByName.count(kernelName) != 0) return true;
    if (!byFile || !IsFileKernelName(kernelName) || !entry.details) return false;
    const std::optional<platform::FileKey> runs = entry.details->Executable();
    if (runs && IsFileOfKernelName(kernelName, *runs)) return true;
    const std::optional<platform::FileKey> script = entry.details->Script();
    return script && IsFileOfKernelName(kernelName, *script);
}
