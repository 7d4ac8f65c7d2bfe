// A fake platform backend with a virtual clock and recorded calls, so that
// unit tests drive start-up, ticks and clicks deterministically.
//
// Every observable call is appended to `calls` as one line of text, so a
// test can check both what happened and in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"

namespace fake {

using platform::Event;
using platform::EventKind;
using platform::ProcessEntry;
using platform::ShowState;
using platform::WindowId;

class FakeBackend;

// The key the fake system gives the file at `path`: one of its own for every path.
platform::FileKey FakeFileKey(const std::string& path);

// What a test says the system tells of a process beyond its names, with the
// number of times each was asked.
struct FakeProcessDetails : platform::ProcessDetails {
    std::string kernelName;
    std::vector<std::string> arguments;
    std::optional<platform::FileKey> executable, script;
    int kernelNameReads = 0, executableReads = 0, scriptReads = 0;

    const std::string& KernelName() override {
        ++kernelNameReads;
        return kernelName;
    }
    const std::vector<std::string>& Arguments() override { return arguments; }
    std::optional<platform::FileKey> Executable() override {
        ++executableReads;
        return executable;
    }
    std::optional<platform::FileKey> Script() override {
        ++scriptReads;
        return script;
    }
};

// An entry of a process whose details say it runs the file `executable`,
// with `arguments` after its first word, its interpreter running `script`
// where one is given, and the kernel name `kernelName`.
inline ProcessEntry ProcessRunning(std::uint32_t id, std::string exeFile, std::optional<platform::FileKey> executable,
                                   std::vector<std::string> arguments = {},
                                   std::optional<platform::FileKey> script = std::nullopt,
                                   std::string kernelName = {}) {
    auto details = std::make_shared<FakeProcessDetails>();
    details->kernelName = kernelName.empty() ? exeFile : std::move(kernelName);
    details->arguments = std::move(arguments);
    details->executable = executable;
    details->script = script;
    return ProcessEntry(id, std::move(exeFile), {}, std::move(details));
}

// ---------------------------------------------------------------- system

// The player slot of the fake system: one stored claim, kept across runs.
struct FakeSlot {
    std::optional<platform::SlotClaim> claim;
    int version = 0;           // raised on every change of the stored claim
    bool openFails = false;    // OpenPlayerSlot gives null
    bool updateFails = false;  // Update fails
    bool storeFails = false;   // Update reads and decides, but what it decides cannot be stored (a full disk)
    bool lookFails = false;    // Look fails
    bool notAClaim = false;    // what is stored is not a claim
    int looks = 0;
    int reads = 0;  // looks that read the slot afresh
    // Called on every look, before it is made (another copy claims, ...).
    std::function<void()> onLook;

    // Stores a claim as another process would.
    void Store(const platform::SlotClaim& stored) {
        claim = stored;
        notAClaim = false;
        ++version;
    }
};

struct FakeSystem : platform::System {
    explicit FakeSystem(FakeBackend& backend) : owner(backend) {}
    FakeBackend& owner;

    std::string executable = "/games/quest/music/kelvorix";
    std::vector<std::string> arguments;
    std::uint32_t pid = 1000;
    std::string cwd = "/games/quest/music";

    // Folder listings by folder as given to ListFolder (".." etc.), in order.
    std::map<std::string, std::vector<std::string>> folders;
    std::set<std::string> files;                 // paths that FileExists (ReplaceWholeFile adds its own)
    std::set<std::string> directories;           // made by CreateFolder, or present
    std::map<std::string, std::string> written;  // ReplaceWholeFile results
    std::map<std::string, int> replaceErrors;    // path -> errno to fail with
    std::map<std::string, int> createErrors;     // folder -> errno CreateFolder fails with
    // Errors of files name their path, as on a system that does so.
    bool namesPathsInErrors = false;
    std::string FileErrorText(const std::string& path, int code) override {
        return namesPathsInErrors ? path + ": " + ErrorText(code) : ErrorText(code);
    }

    std::vector<ProcessEntry> processes;
    // The start times of running processes other than this one, and this
    // process's own.
    std::map<std::uint32_t, std::uint64_t> startTimes;
    std::uint64_t startTime = 50;
    // The slot of the first name OpenPlayerSlot was asked for; every other
    // name has a slot of its own in `otherSlots`.
    FakeSlot slot;
    std::map<std::string, FakeSlot> otherSlots;
    std::vector<std::string> slotNames;  // names OpenPlayerSlot was asked for
    bool snapshotFails = false;
    bool firstEntryFails = false;
    // Called whenever a snapshot is taken, before it is read.
    std::function<void()> onSnapshot;
    // Called whenever a snapshot is taken or a watched process is looked at,
    // before either is read: what the system is like at that moment.
    std::function<void()> onProcessLook;
    int snapshots = 0;

    // Watches of processes follow one life of an id: the process is the
    // same while its id stays in `processes` and ReuseId was not called for
    // it. A watch that once found its process gone says it ended for good.
    void ReuseId(std::uint32_t id) { ++idLives[id]; }
    std::map<std::uint32_t, int> idLives;
    bool watchFails = false;  // the system cannot follow processes
    int watches = 0;          // watches made
    int watchReads = 0;       // answers of watches

    int lastError = 0;
    std::int64_t now = 0;
    std::vector<std::string> diagnostics;

    std::string ExecutablePath() override { return executable; }
    std::vector<std::string> Arguments() override { return arguments; }
    // The host's bytes of the arguments, when they differ from `arguments`.
    std::optional<std::vector<std::string>> hostArguments;
    std::vector<std::string> HostArguments() override { return hostArguments ? *hostArguments : arguments; }
    std::uint32_t CurrentProcessId() override { return pid; }
    // The folder delimiters; the first one builds paths.
    std::string delimiters = "/";
    bool IsPathDelimiter(char c) override { return delimiters.find(c) != std::string::npos; }
    char PathDelimiter() override { return delimiters[0]; }
    int InvalidNameError() override { return 22; }
    std::unique_ptr<platform::ProcessSnapshotSource> SnapshotProcesses() override;
    bool ProcessStartTime(std::uint32_t processId, std::uint64_t& time) override;
    std::unique_ptr<platform::SlotStore> OpenPlayerSlot(const std::string& name, std::string& problem) override;
    std::unique_ptr<platform::ProcessWatchSource> WatchProcess(const ProcessEntry& entry) override;
    int LastError() override { return lastError; }
    std::string ErrorText(int code) override;
    std::int64_t NowMs() override { return now; }
    void SleepMs(int ms) override;
    std::string CurrentDirectory() override { return cwd; }
    std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix) override;
    bool FileExists(const std::string& path) override { return files.count(path) != 0; }
    bool CreateFolder(const std::string& path) override;
    int ReplaceWholeFile(const std::string& path, const std::string& bytes) override;
    void WriteDiagnostic(const std::string& text) override { diagnostics.push_back(text); }
    // Files marked executable, by folder as given to ListProgramCandidates,
    // in order; each has the key FakeFileKey(folder + "/" + name). Files not
    // marked, which are candidates too, follow them in the listing.
    std::map<std::string, std::vector<std::string>> executables;
    std::map<std::string, std::vector<std::string>> unmarkedFiles;
    std::vector<std::string> ListProgramCandidates(const std::string& folder) override;
    // The paths IdentifyExecutable was asked about, in order.
    std::vector<std::string> executableLooks;
    std::optional<platform::FileKey> IdentifyExecutable(const std::string& path) override;
    // Files that IdentifyFile knows (besides the executables), by path.
    std::map<std::string, platform::FileKey> fileKeys;
    std::optional<platform::FileKey> IdentifyFile(const std::string& path) override;
    // The host executables named in the settings.
    std::vector<std::string> namedHosts;
    std::vector<std::string> NamedHostExecutables() override { return namedHosts; }
    // Tells where an address lies in its module; unset: the system cannot tell.
    std::function<bool(const void* address, std::uintptr_t& offset)> moduleOffset;
    bool ModuleOffset(const void* address, std::uintptr_t& offset) override {
        return moduleOffset ? moduleOffset(address, offset) : false;
    }
};

// ---------------------------------------------------------------- windowing

struct FakeWindow {
    platform::WindowSpec spec;
    ShowState state = ShowState::Hidden;
    bool everShown = false;
    std::vector<platform::LabelPaint> labels;
    bool box = false;
    bool destroyed = false;
};

// A window of another process, found by title.
struct ForeignWindow {
    WindowId id;
    std::string title;
};

struct FakeWindowing : platform::Windowing {
    explicit FakeWindowing(FakeBackend& backend) : owner(backend) {}
    FakeBackend& owner;

    bool available = true;
    int screenWidth = 1024, screenHeight = 768;
    std::map<WindowId, FakeWindow> windows;  // ours
    std::vector<ForeignWindow> foreign;      // other processes', in stacking order
    WindowId nextId = 100;
    int findCalls = 0;
    // Called on every FindWindowByTitle, before it looks (a window goes, ...).
    std::function<void()> onFind;
    // The title search compares "A" to "Z" as "a" to "z", as the Windows one
    // does; otherwise exactly, as the X11 one does.
    bool titleSearchIgnoresCase = false;

    // Scripted events, each delivered once the clock reaches its time.
    struct Scheduled {
        std::int64_t at;
        Event event;
    };
    std::vector<Scheduled> scheduled;
    // A box is dismissed this long after it opens (negative: never).
    int boxDismissAfterMs = 0;

    // A loop of the system's own that holds the thread from `from` to
    // `until` (a menu held open): it begins in the first WaitEvent at or
    // after `from` and calls the program's timers as they ask, as a backend
    // does. The loop's begin and end are recorded.
    struct SystemLoop {
        std::int64_t from = -1, until = -1;
    } systemLoop;
    std::function<platform::TimerStep()> systemLoopTimers;
    void SetSystemLoopTimers(std::function<platform::TimerStep()> runTimers) override {
        systemLoopTimers = std::move(runTimers);
    }
    void RunSystemLoop();

    void Schedule(std::int64_t at, const Event& event) { scheduled.push_back({at, event}); }
    // A press and release at x, y in the window, at the given time.
    void ScheduleClick(std::int64_t at, WindowId window, int x, int y);

    bool Available() override { return available; }
    // What the program's starter asked its first window to be shown as.
    std::optional<ShowState> startShowRequest;
    int startShowRequests = 0;  // times asked
    // Where the taskbar button is the application window's (as on Windows).
    bool taskbarButtonIsTheApplicationWindows = false;
    bool TaskbarButtonIsTheApplicationWindows() override { return taskbarButtonIsTheApplicationWindows; }
    std::optional<ShowState> StartShowRequest() override {
        ++startShowRequests;
        return startShowRequest;
    }
    void ScreenSize(int& width, int& height) override {
        width = screenWidth;
        height = screenHeight;
    }
    WindowId OpenWindow(const platform::WindowSpec& spec) override;
    void DestroyWindow(WindowId window) override;
    void SetTitle(WindowId window, const std::string& title) override;
    void SetBounds(WindowId window, int left, int top, int width, int height) override;
    void Show(WindowId window, ShowState state) override;
    void SetLabels(WindowId window, const std::vector<platform::LabelPaint>& labels) override;
    void MeasureText(const platform::FontSpec& font, const std::string& text, int& width, int& height) override;
    // Measures in place of the fixed 6 x 13 cells of every character, when set.
    std::function<void(const platform::FontSpec& font, const std::string& text, int& width, int& height)> measure;
    WindowId OpenBox(const std::string& caption, const std::string& text, platform::BoxIcon icon) override;
    void CloseBox(WindowId box) override;
    bool WaitEvent(Event& event, int timeoutMs) override;
    WindowId FindWindowByTitle(const std::string& title, WindowId after) override;
    void PostQuit(WindowId window) override;

    // The window of ours created with the given title or for the given form size.
    WindowId WindowTitled(const std::string& title) const;
};

// ---------------------------------------------------------------- mixer

struct FakeMixer : platform::Mixer {
    explicit FakeMixer(FakeBackend& backend) : owner(backend) {}
    FakeBackend& owner;
    bool device = true;
    bool volumeControl = true;
    bool WaveOutputCaps(bool& control) override;
    void SetWaveVolume(std::uint32_t word) override;
    void SetMidiVolume(std::uint32_t word) override;
    void SetWaveTargets(std::function<bool(const platform::ProcessEntry& process)> test, bool playing) override;
    std::function<bool(const platform::ProcessEntry& process)> isHost;  // as last given
};

// ---------------------------------------------------------------- sequencer

// What the sequencer device does; shared by every device the backend makes.
struct FakeSequencerState {
    std::string openError;           // non-empty: Open fails with this text
    bool openFailsSilently = false;  // Open fails with no text
    std::int32_t length = 30000;
    std::int32_t position = 0;
    bool playing = false;
    std::int64_t playStartedAt = 0;
    std::int32_t playStartedFrom = 0;
    bool open = false;
};

struct FakeSequencer : platform::SequencerDevice {
    explicit FakeSequencer(FakeBackend& backend) : owner(backend) {}
    FakeBackend& owner;
    bool Open(const std::string& file, std::string& error) override;
    void Seek(std::int32_t position) override;
    void Play() override;
    std::int32_t Position() override;
    std::int32_t Length() override;
    std::int32_t TrackLength(int track) override;
    void SetLoop(std::int32_t start, std::int32_t end, bool once) override;
    void Close() override;
};

// ---------------------------------------------------------------- backend

class FakeBackend : public platform::Backend {
public:
    FakeBackend();
    platform::System& system() override { return system_; }
    platform::Windowing& windowing() override { return windowing_; }
    platform::Mixer& mixer() override { return mixer_; }
    std::unique_ptr<platform::SequencerDevice> NewSequencer() override;

    FakeSystem& sys() { return system_; }
    FakeWindowing& win() { return windowing_; }
    FakeMixer& mix() { return mixer_; }
    FakeSequencerState sequencer;

    // Every observable call, in order.
    std::vector<std::string> calls;
    void Record(const std::string& call) { calls.push_back(call); }
    // The recorded calls that begin with `prefix`.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    bool Called(const std::string& call) const;
    // Position of the first call that begins with `prefix`, or -1.
    int IndexOf(const std::string& prefix) const;

    // Runs the program's start-up on this backend with the given arguments
    // after argument 0 and gives its exit code. Each run is a new process:
    // the clock and the windows start afresh.
    int Run(const std::vector<std::string>& arguments);
    // The same with another start-up procedure in place of the program's.
    int RunWith(const std::vector<std::string>& arguments, const std::function<void(platform::Application&)>& startup);

    // A limit on virtual time, so that a loop that never ends fails the test.
    std::int64_t deadlineMs = 10 * 60 * 1000;

private:
    FakeSystem system_;
    FakeWindowing windowing_;
    FakeMixer mixer_;
};

std::string Hex(std::uint32_t value);

}  // namespace fake
