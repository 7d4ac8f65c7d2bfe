// The host's executables: the files matching "*.exe" in the folder above the
// working folder, the files there that the system may mark as programs, and
// the executables named in the settings, each recorded by its lower-case file
// name and full path.
//
// Two rules tell a host process. A "*.exe" name, and a name the system cannot
// tie to one file, counts by name: a process whose executable (its command
// line's first word) has that name or path; a Windows game under Wine runs
// the Wine loader, whose command line begins with the game's Windows path. A
// file the system marks as a program counts only while a process runs that
// very file: its executable is that file, or, for a script, the file its
// interpreter runs is. Names only choose which processes are asked about
// their files, so a data file named like a common program ("sh", "python3")
// on a folder where every file is executable is no host for them.
//
// Built once per start from the folder's listing, and asked through hash
// sets, so that its cost grows with the folder alone. Whether a file of the
// folder is marked as a program, and which file it is, is looked at only once
// a process named like it is asked about, and then remembered: a folder of
// many files costs one listing, not one look at each file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/processes.h"

class HostCatalogue {
public:
    // Fills the catalogue from the folder above the current working folder
    // and the settings.
    void Build();
    // The catalogue built from the folder above the current working folder.
    static HostCatalogue Built();

    // True when `name`, in lower case, is an entry that counts by name.
    bool Contains(const std::string& name) const;
    // True when an element of `names` (already in lower case, compared
    // unchanged) is an entry that counts by name.
    bool ContainsAny(const std::vector<std::string>& names) const;
    // True when `name`, in lower case, is the name or path of any entry,
    // whichever rule it counts by: for what knows a process by its name alone.
    bool NamesAnEntry(const std::string& name) const;
    // True when the process runs an executable of the catalogue, by the rule
    // of that executable. Asks the process's details only what can still
    // decide it: its file only for a process named like a file of the
    // catalogue, its kernel name only once its command line matched nothing
    // and only where an entry can match by a kernel name.
    bool ContainsProcess(const platform::ProcessEntry& entry) const;
    // True when `kernelName`, in lower case, is the start of an entry's file
    // name as the system cuts it to kKernelNameLength bytes: a process of
    // that kernel name may be a host.
    bool ContainsKernelName(const std::string& kernelName) const;

    // How many bytes of a file name the system keeps as a kernel name.
    static constexpr std::size_t kKernelNameLength = 15;

    std::int32_t MinNameLen = 0;  // shortest file name in Entries
    std::int32_t MaxPathLen = 0;  // longest full path in Entries
    // For each executable, its file name and then its full path, in the
    // order of the folder search; the named executables last. The folder's
    // files that count by what runs are all those the system may mark as
    // programs, whether or not they are.
    std::vector<std::string> Entries;

private:
    enum class Rule { ByName, ByFile };
    struct Lookup {
        // The lower-case folder that the host folder's entries lie in.
        std::string folder;
        // Lower-case names of the host folder's entries, each with its rule
        // and, for one that counts by what runs, its name as listed.
        struct FolderEntry {
            Rule rule;
            std::string listedName;
        };
        std::unordered_map<std::string, FolderEntry> folderNames;
        // How many of them count by what runs.
        std::size_t folderFiles = 0;
        // Lower-case names and paths of the named executables, each with its rule.
        std::unordered_map<std::string, Rule> namedNames;
        // Kernel names of the entries that count by name and are no "*.exe",
        // and of the "*.exe" ones, which a process is not asked for: a Wine
        // process is known by its command line.
        std::unordered_set<std::string> kernelNamesByName;
        std::unordered_set<std::string> exeKernelNames;
        // The first kKernelNameLength bytes of the names, at least that long,
        // of the entries that count by what runs, each with those names (a
        // shorter name is its own kernel name).
        std::unordered_map<std::string, std::vector<std::string>> fileKernelNames;
        // The files of the named executables that count by what runs.
        std::unordered_set<platform::FileKey, platform::FileKeyHash> namedFiles;
    };
    // What the system said of the folder's files so far: the file's key
    // when it is marked as a program, none when it is not. Asked from any
    // thread that asks the catalogue.
    struct FolderFileKeys {
        std::mutex mutex;
        std::unordered_map<std::string, std::optional<platform::FileKey>> known;
    };

    // `lower` without the host folder's path in front, when it is a path there.
    std::string FolderName(const std::string& lower) const;
    // The rule of the entry whose lower-case name or path is `lower`, if any.
    const Rule* RuleOf(const std::string& lower) const;
    bool IsFileKernelName(const std::string& lowerKernelName) const;
    void Add(const std::string& lowerName, const std::string& lowerPath);
    bool RunsCatalogued(platform::ProcessDetails& details, const platform::ProcessEntry& entry) const;
    // True when `key` is the file of the entry whose lower-case name or path
    // is `lower`, when that entry counts by what runs.
    bool IsFileOf(const std::string& lower, const platform::FileKey& key) const;
    // The same for each entry that a process of the lower-case kernel name
    // may run.
    bool IsFileOfKernelName(const std::string& lowerKernelName, const platform::FileKey& key) const;
    bool CountsByFile() const { return lookup_.folderFiles != 0 || !lookup_.namedFiles.empty(); }

    Lookup lookup_;
    std::unique_ptr<FolderFileKeys> folderKeys_ = std::make_unique<FolderFileKeys>();
};
