#include "platform/linux/system/program_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace platform::linux_backend {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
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
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string CaseBlindPath(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) == 0) return path;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;
    for (const std::string& entry : EntriesOf(folder))
        if (SameNoCase(entry, name)) return folder + entry;
    return path;
}

std::vector<std::string> ExecutablesIn(const std::string& folder) {
    std::vector<std::string> found;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : EntriesOf(folder)) {
        struct stat info {};
        if (::stat((prefix + name).c_str(), &info) != 0) continue;
        if (S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) found.push_back(name);
    }
    return found;
}

}  // namespace platform::linux_backend
