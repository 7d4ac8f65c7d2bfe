/*
 * Finds the settings file that counts for this process, reads it within strict limits and joins it
 * with the environment. The first call of ProcessSettings does the work: it derives the folder
 * from the command line, loads the file and prints its warnings. Later lookups, through Setting
 * too, share that one result.
 */
#include "platform/linux/settings.h"

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>

#include "platform/backend.h"
#include "platform/linux/system/program_files.h"

namespace platform::linux_backend {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// lstat does not follow links, so a dangling link or a folder under the name also counts as
// present and settles the choice of folder. Load then treats the dangling link as no file and
// refuses the folder.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The SettingsFolder of this process: the program's folder as it was
// started, the MIDI file as the player finds it.
std::string ProcessSettingsFolder() {
    try {
        System& system = CurrentBackend().system();
        const std::string programFolder = FolderOf(system.ExecutablePath());
        std::string workingFolder = system.CurrentDirectory();
        // File names are appended without a separator, so the folder must end in a slash; the root
        // already does.
        if (!workingFolder.empty() && workingFolder.back() != '/') workingFolder += '/';
        // Argument 1 as the command line counts it: empty elements are none.
        std::string name;
        for (const std::string& argument : system.Arguments()) {
            if (argument.empty()) continue;
            name = argument;
            break;
        }
        std::vector<std::string> tried;
        // An argument that names no existing file gives empty text here, which makes
        // SettingsFolder fall back to looking for the settings file itself.
        const std::string midiFile = name.empty() ? std::string() : system.FindNamedFile(programFolder, name, tried);
        return SettingsFolder(programFolder, workingFolder, midiFile);
    } catch (const std::logic_error&) {
        return FolderOf(SelfExecutable());  // no backend (a test of its own)
    }
}

}  // namespace

}  // namespace platform::linux_backend

namespace platform {

// The Linux reading of a settings file.
SettingsFile SettingsFile::Load(const std::string& path) {
    auto refuse = [&](const std::string& why) { return Refused(path, why); };

    // Non-blocking, so that a pipe under the name cannot hold the program up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Parse("", path);  // no settings file: nothing to say
        return refuse(std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    // Closes the descriptor on every return below. The refusal text is built before this runs, so
    // close cannot disturb the errno it reports.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    // Asking the open descriptor rather than the path means that the checks describe the very file
    // that is read.
    if (::fstat(fd, &info) != 0) return refuse(std::string("cannot be read (") + std::strerror(errno) + ")");
    if (S_ISDIR(info.st_mode)) return refuse("is a folder, not a settings file");
    if (!S_ISREG(info.st_mode)) return refuse("is not a plain file");
    const std::string limit = std::to_string(kSettingsFileLimit / 1024) + " KiB";
    if (static_cast<std::uintmax_t>(info.st_size) > kSettingsFileLimit) return refuse("is larger than " + limit);

    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse(std::string("cannot be read (") + std::strerror(errno) + ")");
        }
        if (n == 0) break;
        // The text can pass the limit by at most one chunk before it is refused; a file of exactly
        // the limit is accepted.
        text.append(chunk, static_cast<std::size_t>(n));
        // It may have grown since fstat.
        if (text.size() > kSettingsFileLimit) return refuse("is larger than " + limit);
    }
    if (text.find('\0') != std::string::npos) return refuse("is not a text file");
    return Parse(text, path);
}

}  // namespace platform

namespace platform::linux_backend {

std::string SettingsFolder(const std::string& programFolder, const std::string& workingFolder,
                           const std::string& midiFile) {
    // The MIDI file's folder wins even when it holds no settings file; the other folders are not
    // searched then.
    if (!midiFile.empty()) return FolderOf(midiFile);
    if (programFolder.empty() || Exists(CaseBlindPath(programFolder + kSettingsFileName))) return programFolder;
    if (!workingFolder.empty() && Exists(CaseBlindPath(workingFolder + kSettingsFileName))) return workingFolder;
    return programFolder;
}

const Settings& ProcessSettings() {
    // The initializer runs once, and other threads wait for it. Nothing it calls may ask for a
    // setting, FindNamedFile included, since entering it again on the same thread is undefined.
    static const Settings settings = [] {
        const std::string folder = ProcessSettingsFolder();
        // An empty folder would leave a bare file name, which open would look up in the working
        // folder; no file is loaded instead.
        SettingsFile file =
            folder.empty() ? SettingsFile() : SettingsFile::Load(CaseBlindPath(folder + kSettingsFileName));
        for (const std::string& warning : file.warnings()) std::fprintf(stderr, "%s\n", warning.c_str());
        std::fflush(stderr);
        return Settings(std::move(file), [](const char* name) -> const char* { return std::getenv(name); });
    }();
    return settings;
}

std::optional<std::string> Setting(std::string_view key) { return ProcessSettings().Get(key); }

}  // namespace platform::linux_backend
