/*
 * Keeps the wave memory as a small text file shared between copies, and touches that file only
 * under a lock. Update hands the caller's change to UpdateFile, which opens the folder, takes the
 * lock, reads the file, runs the change on what it read, and then leaves, removes or replaces the
 * file with the lock still held. When that fails before the change has run, the change works on
 * own_, this object's memory alone. FormatWaveMemory and ParseWaveMemory mirror each other word
 * for word, so a new field needs the same place in both.
 */
#include "platform/linux/mixer/wave_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/linux/system/fd_io.h"

namespace platform::linux_backend {

namespace {

// ParseWaveMemory compares this line exactly, and a file that fails it is read as an empty memory;
// changing the text therefore drops what earlier files hold.
constexpr const char* kHeader = "kelvorix wave memory 1\n";
constexpr const char* kFileName = "wave-memory";
// The lock has a file of its own because each write renames a new file over the memory: a lock on
// the memory file would stay with the replaced one.
constexpr const char* kLockName = "wave-memory.lock";
// A few keys of a few hundred bytes each; anything larger is not ours.
constexpr std::size_t kLongestFile = 256 * 1024;
// A copy that puts the memory back holds the lock while the server answers.
constexpr int kLockWaitMs = 5000;

// Bytes that would end a word or a line, and "%", as %XX.
std::string Escape(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up compare as large values and give a valid index into
        // digits. A blank (0x20) becomes "%20", and "%" itself "%25".
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == '%' || byte >= 0x7F) {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out.empty() ? "%" : out;  // "%" alone: the empty text
}

// Undoes Escape. The lone "%" can stand for the empty text because Escape writes a real "%" as
// "%25". On false, text may hold the part decoded so far.
bool Unescape(const std::string& word, std::string& text) {
    text.clear();
    if (word == "%") return true;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            text += word[i];
            continue;
        }
        // Two digits must follow: in "%4" at i = 0, 2 >= 2 refuses the word, while "%20" has size
        // 3 and passes.
        if (i + 2 >= word.size()) return false;
        unsigned value = 0;
        const auto [end, error] = std::from_chars(word.data() + i + 1, word.data() + i + 3, value, 16);
        // The end check refuses a pair such as "4G", where from_chars stops after the first digit
        // without an error.
        if (error != std::errc() || end != word.data() + i + 3) return false;
        text += static_cast<char>(value);
        i += 2;
    }
    return true;
}

template <class T>
bool Number(const std::string& word, T& value) {
    // The whole word must be the number: "12x" stops early and is refused, and so is a value too
    // large for T.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

template <class T>
std::string List(const std::vector<T>& values) {
    // An empty list still needs a word, or the blank-separated fields after it would shift by one
    // when read back.
    if (values.empty()) return "-";
    std::string out;
    for (const T v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

template <class T>
bool ParseList(const std::string& word, std::vector<T>& values) {
    values.clear();
    if (word == "-") return true;
    std::size_t at = 0;
    // The bound includes word.size() so that a trailing comma is seen: "5," leaves an empty last
    // piece, which Number refuses. For "5,7" the pieces start at 0 and 2, and at = 4 ends the
    // loop.
    while (at <= word.size()) {
        const std::size_t comma = std::min(word.find(',', at), word.size());
        T value{};
        if (!Number(word.substr(at, comma - at), value)) return false;
        values.push_back(value);
        at = comma + 1;
    }
    return true;
}

std::string Volume(const ChannelVolume& v) { return List(v.positions) + " " + List(v.values); }

// Takes exactly two words from the line, so calls must come in the order in which the fields were
// written. Lists of different lengths are refused, which keeps each value paired with its
// position.
bool ParseVolume(std::istringstream& in, ChannelVolume& v) {
    std::string positions, values;
    return static_cast<bool>(in >> positions >> values) && ParseList(positions, v.positions) &&
           ParseList(values, v.values) && v.positions.size() == v.values.size();
}

std::string ErrorText(int error) {
    // The GNU strerror_r returns the text's address, which need not be in buffer; the returned
    // string copies it before buffer goes.
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Closes its descriptor at the end of the scope; a negative one means nothing is open. It cannot
// be copied, as two owners would close the same number twice. For the lock file, this close is
// also what releases the lock.
struct Fd {
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

}  // namespace

// The result points into keys, so writing through it changes the memory itself; look it up again
// after adding or removing keys.
KeyMemory* WaveMemory::Find(const std::string& key) {
    for (KeyMemory& k : keys)
        if (k.key == key) return &k;
    return nullptr;
}

std::string FormatWaveMemory(const WaveMemory& memory) {
    std::string out = kHeader;
    if (memory.level) out += "level " + std::to_string(*memory.level) + "\n";
    for (const CopyId& copy : memory.copies)
        out += "copy " + std::to_string(copy.processId) + " " + std::to_string(copy.startTime) + "\n";
    for (const KeyMemory& k : memory.keys) {
        // A key "game" with nothing stored gives "key game 0 - - - 0 - - - -". The "+" before a
        // device tells a name from no device, even when the name is "-" or empty ("+%").
        out += "key " + Escape(k.key) + " " + (k.remembered ? "1 " : "0 ") + Volume(k.volume) + " " +
               (k.device ? "+" + Escape(*k.device) : "-") + " " + (k.mute ? "1" : "0") + " " + Volume(k.streamBefore) +
               " " + Volume(k.lastSet) + "\n";
    }
    return out;
}

// All or nothing: lines go into parsed, and memory is replaced only after the last one is
// accepted. A blank line or an unknown kind refuses the whole text.
bool ParseWaveMemory(const std::string& text, WaveMemory& memory) {
    const std::string header = kHeader;
    if (text.compare(0, header.size(), header) != 0) return false;
    WaveMemory parsed;
    std::istringstream lines(text.substr(header.size()));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind;
        if (!(in >> kind)) return false;
        std::string rest;
        if (kind == "level") {
            std::string word;
            std::uint32_t level = 0;
            if (!(in >> word) || !Number(word, level)) return false;
            parsed.level = level;
        } else if (kind == "copy") {
            std::string pid, start;
            CopyId copy;
            if (!(in >> pid >> start) || !Number(pid, copy.processId) || !Number(start, copy.startTime)) return false;
            parsed.copies.push_back(copy);
        } else if (kind == "key") {
            KeyMemory k;
            std::string key, remembered, device, mute;
            if (!(in >> key >> remembered) || !Unescape(key, k.key) || (remembered != "0" && remembered != "1"))
                return false;
            k.remembered = remembered == "1";
            if (!ParseVolume(in, k.volume) || !(in >> device >> mute) || (mute != "0" && mute != "1")) return false;
            if (device != "-") {
                std::string name;
                if (device[0] != '+' || !Unescape(device.substr(1), name)) return false;
                k.device = name;
            }
            k.mute = mute == "1";
            if (!ParseVolume(in, k.streamBefore) || !ParseVolume(in, k.lastSet)) return false;
            parsed.keys.push_back(std::move(k));
        } else {
            return false;
        }
        // A word left over after the known fields also refuses the text.
        if (in >> rest) return false;
    }
    memory = std::move(parsed);
    return true;
}

WaveMemoryFile::WaveMemoryFile(std::string folder) : folder_(std::move(folder)) {}

// True when the file holds the outcome, false when only this object does or the file could not be
// removed. The change is called once per Update, on either path.
bool WaveMemoryFile::Update(const std::function<MemoryFate(WaveMemory&)>& change) {
    std::string problem;
    bool ran = false;
    if (!folder_.empty() && UpdateFile(change, problem, ran)) return true;
    if (!folder_.empty() && !reported_) {
        reported_ = true;
        std::fprintf(stderr,
                     "kelvorix: the wave memory cannot be kept (%s); this copy puts back only what it changed\n",
                     problem.c_str());
        std::fflush(stderr);
    }
    // ran is set just before UpdateFile calls the change, so a failure after that point does not
    // apply it a second time here.
    if (!ran && change(own_) == MemoryFate::Remove) own_ = WaveMemory();
    return false;
}

bool WaveMemoryFile::UpdateFile(const std::function<MemoryFate(WaveMemory&)>& change, std::string& problem, bool& ran) {
    // The later opens, the rename and the unlinks go through this descriptor, so they all act in
    // the same folder even if its path is moved meanwhile.
    const Fd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0) {
        problem = folder_ + ": " + ErrorText(errno);
        return false;
    }
    const Fd lock(::openat(folder.fd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (lock.fd < 0) {
        problem = folder_ + "/" + kLockName + ": " + ErrorText(errno);
        return false;
    }
    // Tries without blocking and sleeps 2 ms between tries, so a stuck holder costs about 5
    // seconds instead of hanging the caller. waited adds up the pauses, not the real time.
    for (int waited = 0; ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0; waited += 2) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs) {
            problem = folder_ + "/" + kLockName + ": " + (waited >= kLockWaitMs ? "held too long" : ErrorText(errno));
            return false;
        }
        const timespec pause{0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    WaveMemory memory;
    {
        // O_NONBLOCK keeps the open from hanging on a FIFO, which S_ISREG then turns away. A file
        // that is absent, not regular or too long leaves memory empty.
        const Fd file(::openat(folder.fd, kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat info {};
        if (file.fd >= 0 && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size <= static_cast<off_t>(kLongestFile)) {
            std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
            text.resize(ReadUpTo(file.fd, text.data(), text.size()));
            if (!ParseWaveMemory(text, memory)) memory = WaveMemory();
        }
    }
    // Where this copy's memory lived alone before, it joins the file's.
    for (KeyMemory& k : own_.keys)
        if (memory.Find(k.key) == nullptr) memory.keys.push_back(k);
    own_ = WaveMemory();
    ran = true;
    const WaveMemory read = memory;
    const bool existed = !(read == WaveMemory());
    const MemoryFate fate = change(memory);
    // Nothing changed: nothing to write (the flush may wait long for a busy disk).
    if (fate == MemoryFate::Keep && existed && memory == read) return true;
    if (fate == MemoryFate::Remove) {
        // A file that is already gone counts as removed.
        if (::unlinkat(folder.fd, kFileName, 0) != 0 && errno != ENOENT) {
            problem = folder_ + "/" + kFileName + ": " + ErrorText(errno);
            return false;
        }
        return true;
    }
    // Written in the same folder, since a rename replaces a file in one step only within one file
    // system.
    const std::string temporary = std::string(kFileName) + ".new-" + std::to_string(::getpid());
    const Fd file(::openat(folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The order matters: the data is flushed before the rename, so the final name never refers to
    // a half-written file, and any failed step leaves the old file in place.
    const bool written = file.fd >= 0 && WriteAll(file.fd, FormatWaveMemory(memory)) && ::fsync(file.fd) == 0 &&
                         ::renameat(folder.fd, temporary.c_str(), folder.fd, kFileName) == 0;
    if (!written) {
        problem = folder_ + "/" + kFileName + ": " + ErrorText(errno);
        ::unlinkat(folder.fd, temporary.c_str(), 0);
        // The change has already run, so its result is kept here for this object's next Update.
        own_ = memory;
        return false;
    }
    return true;
}

}  // namespace platform::linux_backend
