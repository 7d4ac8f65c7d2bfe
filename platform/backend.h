// The seam between the portable platform layer and one operating system.
//
// The portable layer (application object, forms, labels, timer, media player
// component, files, process list, mixer) is written against these interfaces
// only. A backend implements all of them: platform/linux/ and
// platform/windows/ for the real program, tests/fake/ for unit tests.
// Program code (launcher/, guard/, player/) never includes this header nor a
// backend's folder: it includes the portable headers (which include this one
// for the value types they pass on), and its entry point installs the
// system's backend through platform/system_backend.h alone;
// scripts/check-includes.sh keeps it so.
//
// Every call here is made on the one GUI thread.
#pragma once

#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_backend.h"
#include "platform/value_types.h"

namespace platform {

// ---------------------------------------------------------------- processes

// One snapshot of the running processes, walked entry by entry in its own
// order. Destroying it closes it.
class ProcessSnapshotSource {
public:
    virtual ~ProcessSnapshotSource() = default;
    // Fills the first entry; false when it cannot be read (LastError tells why).
    virtual bool First(ProcessEntry& entry) = 0;
    // Fills the next entry; false at the end or on any failure.
    virtual bool Next(ProcessEntry& entry) = 0;
};

// ---------------------------------------------------------------- player slot

// One claim of the player slot: the claiming process by its start time (in
// the system's own units, compared only with other start times read on the
// same system) and its id. A claim for nobody names no player: every copy
// that finds it ends. A claim that is preparing names a copy that is still
// getting its music ready: the copy that plays carries on until that claim
// becomes a plain one (or another replaces it).
struct SlotClaim {
    std::uint64_t startTime = 0;
    std::uint32_t processId = 0;
    bool forNobody = false;
    bool preparing = false;
    // The copy whose music may still sound, which the claiming copy waits for
    // before its own starts (id 0: none): the last copy that played, carried
    // over when a preparing claim replaces another. A plain claim names it
    // until that copy has ended, and is then stored again without it; a claim
    // for nobody names it for the copy that starts next.
    std::uint64_t predecessorStartTime = 0;
    std::uint32_t predecessorId = 0;

    bool operator==(const SlotClaim&) const = default;
};

// What a look at the slot found.
// Which settings choose the program's sound: Linux's (the SoundFont, audio
// output and loop, the wave volume's reach and more host executables, which
// a manual page describes) or Windows' (the SoundFont, audio output and loop).
enum class SettingsFamily { Linux, Windows };

enum class SlotLook {
    Unchanged,  // nothing changed since the last look
    Read,       // the slot was read afresh (it may hold no claim)
    Failed,     // the slot could not be looked at
};

// The stored claim of one player slot of this user. Its content is replaced
// only as a whole, so a reader never sees half a claim.
class SlotStore {
public:
    virtual ~SlotStore() = default;

    // What decides a claim: given the standing claim (none when the slot
    // holds none, or holds something that is not a claim), the claim to store
    // in its place, or none to leave the slot as it is.
    using Decide = std::function<std::optional<SlotClaim>(const std::optional<SlotClaim>& standing)>;

    // Runs `decide` while this process alone holds the slot's lock, and stores
    // what it returns. False when the slot could not be locked, read or
    // written; `problem` then says why, in a few words. The next Look
    // compares with what this update found or stored.
    virtual bool Update(const Decide& decide, std::string& problem) = 0;

    // A look for every tick: while nothing changed since the last look it
    // costs one cheap system call and gives Unchanged; otherwise it reads the
    // slot into `standing` (none when it holds no claim; `problem` is set when
    // what it holds is not a claim) and gives Read. Failed sets `problem`.
    virtual SlotLook Look(std::optional<SlotClaim>& standing, std::string& problem) = 0;
};

// One process followed through a handle of the system's own, which stays
// with that process: an id that a later process takes over is never
// mistaken for it.
class ProcessWatchSource {
public:
    virtual ~ProcessWatchSource() = default;
    // True while the process runs; `exeFile` then gets its executable as a
    // snapshot taken now would name it. False once it has ended.
    virtual bool Running(std::string& exeFile) = 0;
};

// ---------------------------------------------------------------- system

class System {
public:
    virtual ~System() = default;

    // Full path of the program's own executable, as the system reports it.
    virtual std::string ExecutablePath() = 0;
    // The command-line arguments after the program's own name, as the
    // system hands them over (empty elements are dropped by the portable layer).
    virtual std::vector<std::string> Arguments() = 0;
    // The same arguments in the bytes the host gave them, for what the host
    // reads back: where the system keeps a second, 8-bit form of the command
    // line for the programs of its code page (Windows), each argument in
    // that form; elsewhere the arguments themselves.
    virtual std::vector<std::string> HostArguments() { return Arguments(); }
    virtual std::uint32_t CurrentProcessId() = 0;

    // True for the characters that separate folders in a path.
    virtual bool IsPathDelimiter(char c) = 0;
    // The separator used to build paths.
    virtual char PathDelimiter() = 0;
    // The system's error code for a file name that is not valid.
    virtual int InvalidNameError() = 0;
    // The system's error code of a folder that could not be made because
    // something of its name exists.
    virtual int ExistsError() { return EEXIST; }

    // A snapshot of the running processes; null when none can be taken.
    virtual std::unique_ptr<ProcessSnapshotSource> SnapshotProcesses() = 0;
    // The entry of the running process `processId` as a snapshot taken now
    // would give it; none when it does not run or the system cannot tell.
    virtual std::optional<ProcessEntry> ReadProcess(std::uint32_t processId) {
        (void)processId;
        return std::nullopt;
    }
    // The start time of a running process; false when no process of that id
    // runs (a process that has ended but was not yet reaped does not run).
    virtual bool ProcessStartTime(std::uint32_t processId, std::uint64_t& startTime) = 0;

    // The player slot of this user named `name` (a plain file name: lower-case
    // letters, digits, "-", "_" and "."); null when the system keeps no slot
    // for this user, `problem` then saying why.
    virtual std::unique_ptr<SlotStore> OpenPlayerSlot(const std::string& name, std::string& problem) = 0;
    // A watch of the process of `entry`, an entry a snapshot has just given;
    // null when the system cannot follow that process (it ended already, or
    // the system has no handles of that kind).
    virtual std::unique_ptr<ProcessWatchSource> WatchProcess(const ProcessEntry& entry) = 0;

    // The error code left by the last failing call of this interface, and
    // the system's text for a code (empty when it has none).
    virtual int LastError() = 0;
    virtual std::string ErrorText(int code) = 0;
    // The text of the error `code` of an operation on the file or folder
    // `path`; by default the error's text alone.
    virtual std::string FileErrorText(const std::string& path, int code) {
        (void)path;
        return ErrorText(code);
    }

    // Monotonic milliseconds, and a pause of the calling thread.
    virtual std::int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;

    // The current working folder, a full path.
    virtual std::string CurrentDirectory() = 0;
    // The file names (without folder) of the entries of `folder` whose names
    // end in `suffix`, compared without regard to letter case; folders and
    // hidden entries included, "." and ".." excluded, in the system's order.
    // An unreadable folder gives no names.
    virtual std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix) = 0;
    // True for an existing file that is not a folder; false for anything that
    // cannot be examined.
    virtual bool FileExists(const std::string& path) = 0;
    // Makes a folder; false when it could not be made (LastError tells why).
    virtual bool CreateFolder(const std::string& path) = 0;
    // Replaces the file at `path` with exactly `bytes`: the bytes are written
    // to a temporary file in the same folder, flushed and renamed over the
    // target, so that a failure leaves an earlier file whole. Returns 0, or
    // the system's error code of the failing step.
    virtual int ReplaceWholeFile(const std::string& path, const std::string& bytes) = 0;

    // Writes a line of text to the standard error stream.
    virtual void WriteDiagnostic(const std::string& text) = 0;

    // Writes text to standard output. A backend whose program may have no
    // standard output (a windowed program) shows it where it can. Returns 0,
    // or the errno value of a write that failed (-1 when none is known).
    virtual int WriteOutput(const std::string& text) {
        errno = 0;
        if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
        return errno != 0 ? errno : -1;
    }
    // Which settings choose the sound (see ProgramSettings in
    // platform/application.h).
    virtual SettingsFamily ProgramSettings() { return SettingsFamily::Linux; }
    // The path of a file the command line names, `name`, which belongs in
    // `folder` (a folder path ending in its delimiter): the first of the
    // places the system looks in where it exists, or empty with every path
    // looked at in `tried`. By default only `folder` + `name` is looked at.
    virtual std::string FindNamedFile(const std::string& folder, const std::string& name,
                                      std::vector<std::string>& tried) {
        const std::string path = folder + name;
        if (FileExists(path)) return path;
        tried.push_back(path);
        return "";
    }
    // The entries of `folder` that may be programs the system runs without
    // an extension telling so (files it may mark executable), listed without
    // looking at each file; none by default. IdentifyExecutable tells which
    // of them are.
    virtual std::vector<std::string> ListProgramCandidates(const std::string& folder) {
        (void)folder;
        return {};
    }
    // The key of the file at `path` when the system runs it as a program by
    // its mark (links followed); none when it does not, or the system does
    // not tell files apart.
    virtual std::optional<FileKey> IdentifyExecutable(const std::string& path) {
        (void)path;
        return std::nullopt;
    }
    // The key of the file at `path` (links followed); none when there is no
    // such file or the system does not tell files apart.
    virtual std::optional<FileKey> IdentifyFile(const std::string& path) {
        (void)path;
        return std::nullopt;
    }
    // Further executables of the host that the user named in the system's
    // settings: file names or full paths; none by default.
    virtual std::vector<std::string> NamedHostExecutables() { return {}; }
    // True once the system asked the program to end (a termination signal):
    // the program's loop then ends as it does when told to quit.
    virtual bool EndRequested() { return false; }
    // The program ends with `exitCode`: told to whoever waits for it by the
    // system's means; nothing by default.
    virtual void ProgramEnds(int exitCode) { (void)exitCode; }
    // Where `address` lies in the loaded module (the executable or a library)
    // that holds it: its distance from the module's base. False where that
    // cannot be told.
    virtual bool ModuleOffset(const void* address, std::uintptr_t& offset) {
        (void)address;
        (void)offset;
        return false;
    }
};

// ---------------------------------------------------------------- windowing

enum class ShowState { Hidden, Normal, Minimized, Maximized };

struct FontSpec {
    std::string name = "MS Sans Serif";
    int height = -11;  // negative: pixel size of the characters
    bool bold = false;
};

// 0xRRGGBB
using Rgb = std::uint32_t;
constexpr Rgb kButtonFace = 0xF0F0F0;
constexpr Rgb kWindowText = 0x000000;

struct LabelPaint {
    int left = 0, top = 0;
    std::string text;
    FontSpec font;
    bool transparent = true;    // opaque labels fill their rectangle first
    int width = 0, height = 0;  // the rectangle an opaque label fills
    Rgb background = kButtonFace;
    Rgb color = kWindowText;
};

struct WindowSpec {
    std::string title;
    int left = 0, top = 0, width = 0, height = 0;
    // The application window: never mapped; it carries the application title
    // and receives the quit message of other copies.
    bool applicationWindow = false;
    // Borderless form windows: with taskbar false the window never shows in
    // the taskbar.
    bool showInTaskbar = true;
    Rgb background = kButtonFace;
};

enum class BoxIcon { None, Error, Information };

enum class EventKind {
    Quit,           // another copy posted the quit message to one of our windows
    ButtonPress,    // left button pressed in `window` at x, y (window coordinates)
    ButtonRelease,  // left button released; x, y relative to `window`
    Expose,         // `window` needs repainting (the backend repaints its labels itself)
    StateChanged,   // the user or the window manager changed `window` to `state`
    Moved,          // the user or the window manager moved `window` to x, y (screen pixels)
    BoxClosed,      // the message box `window` was dismissed
    DisplayLost,    // the connection to the display is gone
};

struct Event {
    EventKind kind = EventKind::Expose;
    WindowId window = 0;
    int x = 0, y = 0;
    ShowState state = ShowState::Normal;
};

// What the program's timers did when a backend ran them inside a loop of the
// system's own.
struct TimerStep {
    int nextDueMs = -1;   // until the next timer is due; negative: none runs
    bool ending = false;  // the program asked to end: the system's loop is left
};

class Windowing {
public:
    virtual ~Windowing() = default;

    // False when no display can be used; every other call then does nothing.
    virtual bool Available() = 0;
    virtual void ScreenSize(int& width, int& height) = 0;

    virtual WindowId OpenWindow(const WindowSpec& spec) = 0;
    virtual void DestroyWindow(WindowId window) = 0;
    virtual void SetTitle(WindowId window, const std::string& title) = 0;
    // Outer bounds of a borderless window in screen pixels.
    virtual void SetBounds(WindowId window, int left, int top, int width, int height) = 0;
    // Hidden unmaps; Normal and Maximized map; Minimized iconifies (a window
    // never mapped before is mapped in the iconic state).
    virtual void Show(WindowId window, ShowState state) = 0;
    // What the window shows; it is repainted from this on every exposure.
    virtual void SetLabels(WindowId window, const std::vector<LabelPaint>& labels) = 0;
    // Extent of one line of text in a font.
    virtual void MeasureText(const FontSpec& font, const std::string& text, int& width, int& height) = 0;

    // A small modal-looking box with caption, icon, text and an OK button.
    // Returns its window, or 0 when it cannot be shown. Its dismissal comes
    // back as a BoxClosed event.
    virtual WindowId OpenBox(const std::string& caption, const std::string& text, BoxIcon icon) = 0;
    virtual void CloseBox(WindowId box) = 0;

    // Waits up to timeoutMs (0: only looks) for the next event.
    virtual bool WaitEvent(Event& event, int timeoutMs) = 0;

    // Top-level windows of any process, in the display's stacking order,
    // searched for one titled `title`; the search begins after the window
    // `after` (0: from the first). 0 when none is found.
    virtual WindowId FindWindowByTitle(const std::string& title, WindowId after) = 0;
    // Posts the quit message to a window of another process.
    virtual void PostQuit(WindowId window) = 0;

    // Some systems run loops of their own inside a dispatched message (a
    // menu held open, a window moved with the mouse), in which WaitEvent is
    // not called. While one runs, the backend calls `runTimers` whenever the
    // time it last returned has passed; `runTimers` fires the program's due
    // timers. An empty function stops it. Backends without such loops
    // ignore it.
    virtual void SetSystemLoopTimers(std::function<TimerStep()> runTimers) { (void)runTimers; }

    // How whoever started the program asked its first window to be shown
    // (maximized, or minimized without being activated), where the system
    // passes such a request on; none otherwise, and for every other request.
    virtual std::optional<ShowState> StartShowRequest() { return std::nullopt; }

    // True where the application window holds the program's taskbar button
    // and its caption, the application title, and the main form keeps a
    // caption of its own (Windows); false where the main form holds the
    // button and carries the title (X11).
    virtual bool TaskbarButtonIsTheApplicationWindows() { return false; }
};

// ---------------------------------------------------------------- mixer

class Mixer {
public:
    virtual ~Mixer() = default;
    // Asks the default wave output for its features; false when there is no
    // such device. `volumeControl` tells whether it has a volume control.
    virtual bool WaveOutputCaps(bool& volumeControl) = 0;
    // Volume words: low 16 bits the left channel, high 16 bits the right.
    virtual void SetWaveVolume(std::uint32_t word) = 0;
    virtual void SetMidiVolume(std::uint32_t word) = 0;
    // Where the wave volume reaches the sound of chosen programs rather than
    // a device's: which processes are the game's, given as a process snapshot
    // gives them. The test may be called on a thread of the mixer's own for
    // as long as the mixer lives. `playing`: this copy plays on after the
    // volumes are set (the game's sound goes back when it ends), rather than
    // only setting them. Mixers whose wave volume is a device's ignore it.
    virtual void SetWaveTargets(std::function<bool(const ProcessEntry& process)> isHost, bool playing) {
        (void)isHost, (void)playing;
    }
};

// ---------------------------------------------------------------- sequencer

// The MIDI sequencer behind the media player component. Positions and
// lengths are in the device's default unit (milliseconds on Linux).
class SequencerDevice {
public:
    virtual ~SequencerDevice() = default;
    // Opens the file; on failure returns false and sets `error` to the
    // device's text for it (empty when it has none).
    virtual bool Open(const std::string& file, std::string& error) = 0;
    // Stops playing and stands at the position; no note keeps sounding.
    virtual void Seek(std::int32_t position) = 0;
    // Plays from the current position to the end and stops there; returns at once.
    virtual void Play() = 0;
    virtual std::int32_t Position() = 0;
    // Length of the whole device, and of one track.
    virtual std::int32_t Length() = 0;
    virtual std::int32_t TrackLength(int track) = 0;
    // The range the player loops (or, with `once`, plays once), for a device
    // that can turn at its end by itself: playing that reaches `end` turns back
    // to `start` at once, or stops there with `once`, and the position then
    // never stands at or past `end` while it loops. A device without that
    // ignores it; the player's own check of the position does the looping.
    virtual void SetLoop(std::int32_t start, std::int32_t end, bool once) { (void)start, (void)end, (void)once; }
    // The player's tick: this copy still owns the music. A device that
    // sounds from a thread of its own holds that thread, silent, once no such
    // call has come for a while (the process was stopped, and another copy
    // may play by now), until the next call or the close; a close while it
    // holds plays nothing more. A device without such a thread ignores it.
    virtual void KeepSounding() {}
    // Stops playing and releases the device; no note keeps sounding.
    virtual void Close() = 0;
};

// ---------------------------------------------------------------- backend

class Backend {
public:
    virtual ~Backend() = default;
    virtual System& system() = 0;
    virtual Windowing& windowing() = 0;
    virtual Mixer& mixer() = 0;
    virtual std::unique_ptr<SequencerDevice> NewSequencer() = 0;
};

// The backend in use. The program's entry point installs the system's own
// (InstallSystemBackend, platform/system_backend.h); unit tests install a fake.
Backend& CurrentBackend();
void InstallBackend(Backend* backend);

}  // namespace platform
