/*
 * Finds files whose names differ only in letter case, works out a program's own path, and picks
 * the executables of a folder. Names are compared in a folded form: valid UTF-8 one code point at
 * a time, other bytes by A-Z alone. CaseBlindPath looks for that form in a sorted listing, while
 * ExecutablesIn narrows a listing by entry type before it checks each file's mode. The functions
 * share no state, and an unreadable folder gives an empty list.
 */
#include "platform/linux/system/program_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicase.h>
#include <unistr.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace platform::linux_backend {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ByteFolded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = Lower(c);
    return folded;
}

// One code point's simple case folding: its full folding where that is one
// code point, else (where the full folding expands, as "ß" to "ss") its
// one-to-one lower case.
ucs4_t FoldCodePoint(ucs4_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    uint8_t one[6];
    const int length = u8_uctomb(one, c, sizeof one);
    if (length <= 0) return c;
    std::size_t foldedLength = 0;
    uint8_t* folded = u8_casefold(one, static_cast<std::size_t>(length), nullptr, nullptr, nullptr, &foldedLength);
    if (folded == nullptr) return uc_tolower(c);
    ucs4_t first = c;
    const int used = u8_mbtouc(&first, folded, foldedLength);
    // The folding counts only when one code point uses up the whole result. "ß" and "ẞ" both fold
    // to the two bytes "ss", of which decoding uses one, so uc_tolower decides and both give "ß".
    const bool single = used > 0 && static_cast<std::size_t>(used) == foldedLength;
    std::free(folded);
    return single ? first : uc_tolower(c);
}

}  // namespace

// Nothing is normalized, so a precomposed "é" and an "e" with a combining accent stay different.
std::string CaseFolded(const std::string& name) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    if (u8_check(bytes, name.size()) != nullptr) return ByteFolded(name);
    std::string folded;
    folded.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        ucs4_t c = 0;
        const int used = u8_mbtouc(&c, bytes + at, name.size() - at);
        if (used <= 0) return ByteFolded(name);
        at += static_cast<std::size_t>(used);
        uint8_t out[6];
        const int written = u8_uctomb(out, FoldCodePoint(c), sizeof out);
        if (written <= 0) return ByteFolded(name);
        folded.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(written));
    }
    return folded;
}

bool SameNameInAnyCase(const std::string& a, const std::string& b) {
    const auto* aBytes = reinterpret_cast<const uint8_t*>(a.data());
    const auto* bBytes = reinterpret_cast<const uint8_t*>(b.data());
    const bool aText = u8_check(aBytes, a.size()) == nullptr;
    const bool bText = u8_check(bBytes, b.size()) == nullptr;
    // A name that is not UTF-8 text is compared byte by byte, A-Z alone folded.
    if (!aText || !bText) return a.size() == b.size() && ByteFolded(a) == ByteFolded(b);
    // Byte lengths are not compared first, since folding can change them: the Kelvin sign takes
    // three bytes, its folded "k" one.
    return CaseFolded(a) == CaseFolded(b);
}

namespace {

std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting by bytes makes the choice among several matches
    // repeatable, "README" before "Readme".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string ProgramPathFromArgv0(const std::string& argv0, const std::string& cwd, const std::string& selfExe,
                                 const std::function<bool(const std::string&)>& isFile) {
    if (argv0.find('/') == std::string::npos) return selfExe.empty() ? argv0 : selfExe;
    std::string path = argv0;
    if (path.front() != '/') {
        while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
        // With cwd "/opt", "./bin/app" becomes "/opt/bin/app"; an empty cwd leaves the path
        // relative.
        path = (cwd.empty() || cwd.back() == '/' ? cwd : cwd + "/") + path;
    }
    if (!isFile(path)) return selfExe.empty() ? path : selfExe;
    return path;
}

std::string SelfExecutable() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long target silently and adds no NUL, so only a count below the buffer's
        // size proves the target whole; otherwise the buffer is doubled and the link read again.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Only the last element is matched in any case; the folder part is used as written. For
// "data/Map.TXT", an entry "map.txt" in "data/" gives "data/map.txt". Without a match the path
// comes back unchanged, so a result does not prove that the file exists.
std::string CaseBlindPath(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a name present as written wins even when it is a dangling
    // link.
    if (path.empty() || ::lstat(path.c_str(), &info) == 0) return path;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const bool text = u8_check(bytes, name.size()) == nullptr;
    const std::string wanted = text ? CaseFolded(name) : ByteFolded(name);
    for (const std::string& entry : EntriesOf(folder)) {
        const auto* entryBytes = reinterpret_cast<const uint8_t*>(entry.data());
        const bool entryText = u8_check(entryBytes, entry.size()) == nullptr;
        if (text && entryText ? CaseFolded(entry) == wanted : ByteFolded(entry) == ByteFolded(name)) {
            return folder + entry;
        }
    }
    return path;
}

std::vector<std::string> ProgramCandidatesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* item = ::readdir(dir)) {
        // A link may lead to a program, and some file systems report no type, so both stay
        // candidates until ExecutableKey looks at the file itself.
        if (item->d_type != DT_REG && item->d_type != DT_LNK && item->d_type != DT_UNKNOWN) continue;
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// stat follows links, so a link and its target give the same key. One execute bit of the three is
// enough; whether the current user may run the file is not asked.
std::optional<FileKey> ExecutableKey(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::nullopt;
    return FileKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::vector<std::string> ExecutablesIn(const std::string& folder) {
    std::vector<std::string> names;
    const std::string prefix = folder.empty() ? "" : folder + "/";
    for (std::string& name : ProgramCandidatesIn(folder)) {
        if (ExecutableKey(prefix + name)) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace platform::linux_backend
