/*
 * Plays the operating system, window system, mixer and sequencer to a program under test, entirely
 * in memory and on a virtual clock. RunWith resets the clock and windows, installs the backend and
 * runs the program, whose calls land in the fakes here. Most of them add a line to the owner's
 * call list and then answer from fields the test has set. Time moves only in SleepMs, WaitEvent
 * and RunSystemLoop, and each of them throws Stuck once the clock passes the deadline. RunWith
 * turns Stuck into a std::logic_error for the test.
 */
#include "fake/fake_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "launcher/startup.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace fake {

// Thrown (not as a std::exception, so the program cannot catch it) when the
// program would wait for ever or runs past the time limit.
struct Stuck {
    std::string why;
};

// Pads to eight upper-case digits, so 255 gives "0x000000FF"; recorded volume words can be
// compared as plain text.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// ---------------------------------------------------------------- system

namespace {

// Walks a copy of the process list made when the snapshot was taken, so later changes to the
// system's list do not show in it.
class FakeSnapshot : public platform::ProcessSnapshotSource {
public:
    FakeSnapshot(FakeSystem& system, std::vector<ProcessEntry> entries)
        : system_(system), entries_(std::move(entries)) {}
    // Recorded so that a test can see when the program lets go of the snapshot relative to its
    // other calls.
    ~FakeSnapshot() override { system_.owner.Record("CloseSnapshot"); }
    // Starts again from the first entry on each call. An empty list also gives false, but only the
    // scripted failure sets lastError.
    bool First(ProcessEntry& entry) override {
        if (system_.firstEntryFails) {
            system_.lastError = EACCES;
            return false;
        }
        next_ = 0;
        return Next(entry);
    }
    bool Next(ProcessEntry& entry) override {
        if (next_ >= entries_.size()) return false;
        entry = entries_[next_++];
        ++reads;
        return true;
    }
    std::size_t reads = 0;

private:
    FakeSystem& system_;
    std::vector<ProcessEntry> entries_;
    std::size_t next_ = 0;
};

// Follows one life of a process id. The life number is noted at creation: if id 7 has life 0 and
// ReuseId(7) raises it to 1, this watch reports the end although 7 is still listed.
class FakeWatch : public platform::ProcessWatchSource {
public:
    FakeWatch(FakeSystem& system, std::uint32_t id) : system_(system), id_(id), life_(system.idLives[id]) {}
    bool Running(std::string& exeFile) override {
        ++system_.watchReads;
        // The hook runs before the check, so a process it removes or reuses is already gone in
        // this same answer.
        if (system_.onProcessLook) system_.onProcessLook();
        // Once set, ended_ stays set, so a process that is listed again later does not come back
        // to life for this watch. exeFile is written only when the id is found.
        if (!ended_) ended_ = system_.idLives[id_] != life_ || !Listed(exeFile);
        return !ended_;
    }

private:
    bool Listed(std::string& exeFile) const {
        for (const ProcessEntry& entry : system_.processes) {
            if (entry.processId != id_) continue;
            exeFile = entry.exeFile;
            return true;
        }
        return false;
    }

    FakeSystem& system_;
    std::uint32_t id_;
    int life_;
    bool ended_ = false;
};

}  // namespace

// Matches by id alone and gives null when the id is no longer listed. Only watches really made are
// counted.
std::unique_ptr<platform::ProcessWatchSource> FakeSystem::WatchProcess(const ProcessEntry& entry) {
    if (watchFails) return nullptr;
    for (const ProcessEntry& listed : processes) {
        if (listed.processId != entry.processId) continue;
        ++watches;
        return std::make_unique<FakeWatch>(*this, entry.processId);
    }
    return nullptr;
}

std::unique_ptr<platform::ProcessSnapshotSource> FakeSystem::SnapshotProcesses() {
    ++snapshots;
    // Both hooks run before the list is copied, so what they change is part of this snapshot. A
    // failing snapshot is counted and runs the hooks, but is not recorded.
    if (onProcessLook) onProcessLook();
    if (onSnapshot) onSnapshot();
    if (snapshotFails) return nullptr;
    owner.Record("Snapshot");
    return std::make_unique<FakeSnapshot>(*this, processes);
}

// The program's own id is answered from startTime, whatever startTimes holds. For an unknown id
// the result is false and time is left as it was.
bool FakeSystem::ProcessStartTime(std::uint32_t processId, std::uint64_t& time) {
    if (processId == pid) {
        time = startTime;
        return true;
    }
    auto found = startTimes.find(processId);
    if (found == startTimes.end()) return false;
    time = found->second;
    return true;
}

namespace {

// Writes a claim for the call list: process 1000 started at 50, following process 900 started at
// 40, gives "player 1000@50 after 900@40". A claim for nobody is shown as such even if it is also
// preparing, and predecessor id 0 means there is none.
std::string ClaimText(const std::optional<platform::SlotClaim>& claim) {
    if (!claim) return "none";
    std::string text = std::string(claim->forNobody   ? "nobody "
                                   : claim->preparing ? "preparing "
                                                      : "player ") +
                       std::to_string(claim->processId) + "@" + std::to_string(claim->startTime);
    if (claim->predecessorId != 0) {
        text += " after " + std::to_string(claim->predecessorId) + "@" + std::to_string(claim->predecessorStartTime);
    }
    return text;
}

// One opening of a slot. The slot itself belongs to the FakeSystem and is shared by all openings
// of that name; seen_ is this opening's own note of the last version it knows.
class FakeSlotStore : public platform::SlotStore {
public:
    FakeSlotStore(FakeSystem& system, FakeSlot& slot) : system_(system), slot_(slot) {}

    bool Update(const Decide& decide, std::string& problem) override {
        FakeSlot& slot = slot_;
        if (slot.updateFails) {
            problem = "the slot cannot be written";
            return false;
        }
        // Stored bytes that are not a claim are given to decide as no claim at all.
        const std::optional<platform::SlotClaim> standing = slot.notAClaim ? std::nullopt : slot.claim;
        const std::optional<platform::SlotClaim> next = decide(standing);
        system_.owner.Record("SlotUpdate " + ClaimText(standing) + " -> " + (next ? ClaimText(next) : "kept"));
        // Tested after decide has run and the decision is recorded, so a test sees what the
        // program wanted to store. When decide keeps the slot as it is, nothing needs storing and
        // the update succeeds.
        if (next && slot.storeFails) {
            problem = "the claim cannot be stored";
            return false;
        }
        if (next) slot.Store(*next);
        // Taken after the store, so the program's own write is no news to it: version 3 becomes 4,
        // seen_ becomes 4, and the next Look says Unchanged. A failed update leaves seen_ alone.
        seen_ = slot.version;
        return true;
    }

    platform::SlotLook Look(std::optional<platform::SlotClaim>& standing, std::string& problem) override {
        FakeSlot& slot = slot_;
        // Runs before the version is compared, so a claim stored by the hook is found by this very
        // look.
        if (slot.onLook) slot.onLook();
        ++slot.looks;
        if (slot.lookFails) {
            problem = "the slot cannot be read";
            return platform::SlotLook::Failed;
        }
        // Only the version tells of a change. A test that sets claim or notAClaim directly must
        // raise it too, or an opening that has already read the slot keeps answering Unchanged.
        // standing is not touched here.
        if (slot.version == seen_) return platform::SlotLook::Unchanged;
        ++slot.reads;
        seen_ = slot.version;
        standing = slot.notAClaim ? std::nullopt : slot.claim;
        if (slot.notAClaim) problem = "the slot holds no claim";
        return platform::SlotLook::Read;
    }

private:
    FakeSystem& system_;
    FakeSlot& slot_;
    // Below any version counted up from 0, so the first look of an opening that has made no update
    // reads the slot.
    int seen_ = -1;
};

}  // namespace

std::unique_ptr<platform::SlotStore> FakeSystem::OpenPlayerSlot(const std::string& name, std::string& problem) {
    // Must come before the comparison below, which needs front() to exist. The first name ever
    // asked for gets `slot`, and this holds across runs because slotNames is not cleared.
    slotNames.push_back(name);
    FakeSlot& named = name == slotNames.front() ? slot : otherSlots[name];
    if (named.openFails) {
        problem = "no slot folder";
        return nullptr;
    }
    // The store keeps a reference to the slot. Entries of a std::map stay in place when others are
    // added, so opening further names does not disturb it.
    return std::make_unique<FakeSlotStore>(*this, named);
}

// Equal paths give equal keys within one execution of the tests. std::hash promises no more, so
// compare with another call of this function and not with a stored number.
platform::FileKey FakeFileKey(const std::string& path) {
    return platform::FileKey{7, static_cast<std::uint64_t>(std::hash<std::string>()(path))};
}

std::vector<std::string> FakeSystem::ListProgramCandidates(const std::string& folder) {
    std::vector<std::string> found;
    // The order of this list puts marked files before unmarked ones. A name present in both is
    // listed twice.
    for (const auto* names : {&executables, &unmarkedFiles}) {
        auto listed = names->find(folder);
        if (listed != names->end()) found.insert(found.end(), listed->second.begin(), listed->second.end());
    }
    return found;
}

// Splits at the last slash: "/a/b" is looked up as "b" in the folder "/a". Every path asked about
// is logged, found or not, and files listed only in unmarkedFiles give nothing.
std::optional<platform::FileKey> FakeSystem::IdentifyExecutable(const std::string& path) {
    executableLooks.push_back(path);
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    auto listed = executables.find(path.substr(0, slash));
    if (listed == executables.end()) return std::nullopt;
    const std::string name = path.substr(slash + 1);
    if (std::find(listed->second.begin(), listed->second.end(), name) == listed->second.end()) return std::nullopt;
    return FakeFileKey(path);
}

// Answers from fileKeys alone; a path listed only in executables is not known here.
std::optional<platform::FileKey> FakeSystem::IdentifyFile(const std::string& path) {
    auto known = fileKeys.find(path);
    if (known == fileKeys.end()) return std::nullopt;
    return known->second;
}

std::string FakeSystem::ErrorText(int code) {
    // Ends in a line break, as Windows system messages do, while the other texts have none: code 2
    // gives "System error 2."
    if (code == EACCES) return "Access is denied.\r\n";
    return "System error " + std::to_string(code) + ".";
}

// Moves the clock without really waiting. Events that fall due meanwhile stay scheduled until the
// next WaitEvent. Landing exactly on the deadline is still allowed.
void FakeSystem::SleepMs(int ms) {
    now += ms;
    if (now > owner.deadlineMs) throw Stuck{"virtual time limit reached while sleeping"};
}

// The suffix is recorded but does not filter, so a test must list only names that fit it.
std::vector<std::string> FakeSystem::ListFolder(const std::string& folder, const std::string& suffix) {
    owner.Record("ListFolder " + folder + " " + suffix);
    auto found = folders.find(folder);
    if (found == folders.end()) return {};
    return found->second;
}

bool FakeSystem::CreateFolder(const std::string& path) {
    owner.Record("CreateDirectory " + path);
    // An existing path wins over a scripted error, so a folder already present gives EEXIST even
    // when createErrors names it.
    if (files.count(path) != 0 || directories.count(path) != 0) {
        lastError = EEXIST;
        return false;
    }
    if (auto refused = createErrors.find(path); refused != createErrors.end()) {
        lastError = refused->second;
        return false;
    }
    directories.insert(path);
    return true;
}

// Gives the error code as its result and leaves lastError alone. A scripted error comes first;
// then the parent folder must be in `directories`, so "out/a.txt" needs "out", while a path
// without a slash needs no folder.
int FakeSystem::ReplaceWholeFile(const std::string& path, const std::string& bytes) {
    owner.Record("ReplaceFile " + path);
    auto error = replaceErrors.find(path);
    if (error != replaceErrors.end()) return error->second;
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && directories.count(path.substr(0, slash)) == 0) return ENOENT;
    written[path] = bytes;
    files.insert(path);
    return 0;
}

// ---------------------------------------------------------------- windowing

void FakeWindowing::ScheduleClick(std::int64_t at, WindowId window, int x, int y) {
    Event press;
    press.kind = EventKind::ButtonPress;
    press.window = window;
    press.x = x;
    press.y = y;
    Event release = press;
    release.kind = EventKind::ButtonRelease;
    Schedule(at, press);
    Schedule(at + 1, release);
}

WindowId FakeWindowing::OpenWindow(const platform::WindowSpec& spec) {
    // Without a display nothing can be made, as on the real backends.
    if (!available) return 0;
    // Windows and boxes share one sequence of ids. In a run the first is 100, so a test can
    // schedule clicks for it before the run starts; 0 stands for no window.
    const WindowId id = nextId++;
    windows[id].spec = spec;
    owner.Record(std::string(spec.applicationWindow ? "CreateApplicationWindow " : "CreateWindow ") + spec.title + " " +
                 std::to_string(spec.width) + "x" + std::to_string(spec.height));
    return id;
}

void FakeWindowing::DestroyWindow(WindowId window) {
    // The entry stays in the map, so a test can still examine the window after the run.
    windows[window].destroyed = true;
    owner.Record("DestroyWindow " + std::to_string(window));
}

void FakeWindowing::SetTitle(WindowId window, const std::string& title) {
    windows[window].spec.title = title;
    owner.Record("SetTitle " + title);
}

// Changes only the stored spec and records nothing; tests read the bounds from there.
void FakeWindowing::SetBounds(WindowId window, int left, int top, int width, int height) {
    platform::WindowSpec& spec = windows[window].spec;
    spec.left = left;
    spec.top = top;
    spec.width = width;
    spec.height = height;
}

void FakeWindowing::Show(WindowId window, ShowState state) {
    FakeWindow& w = windows[window];
    w.state = state;
    if (state != ShowState::Hidden) w.everShown = true;
    // Indexed by the value of the state, so the names must keep the order in which ShowState
    // declares its values.
    static const char* names[] = {"Hidden", "Normal", "Minimized", "Maximized"};
    owner.Record("Show " + std::to_string(window) + " " + names[static_cast<int>(state)]);
}

void FakeWindowing::SetLabels(WindowId window, const std::vector<platform::LabelPaint>& labels) {
    windows[window].labels = labels;
}

void FakeWindowing::MeasureText(const platform::FontSpec& font, const std::string& text, int& width, int& height) {
    if (measure) {
        measure(font, text, width, height);
        return;
    }
    // Counts bytes: "Play" measures 24 by 13, and a character of two UTF-8 bytes is 12 wide.
    width = 6 * static_cast<int>(text.size());
    height = 13;
}

// Does not wait for the dismissal; the program learns of it through a BoxClosed event. With a
// delay of 0 that event is due at once, and with a negative one it is never scheduled.
WindowId FakeWindowing::OpenBox(const std::string& caption, const std::string& text, platform::BoxIcon) {
    if (!available) return 0;
    const WindowId id = nextId++;
    windows[id].box = true;
    owner.Record("Box " + caption + ": " + text);
    if (boxDismissAfterMs >= 0) {
        Event closed;
        closed.kind = EventKind::BoxClosed;
        closed.window = id;
        Schedule(owner.sys().now + boxDismissAfterMs, closed);
    }
    return id;
}

void FakeWindowing::CloseBox(WindowId box) { windows[box].destroyed = true; }

void FakeWindowing::RunSystemLoop() {
    std::int64_t& now = owner.sys().now;
    const SystemLoop loop = systemLoop;
    // Cleared before any timer runs, so that a WaitEvent called from a timer does not enter the
    // same loop again.
    systemLoop = SystemLoop{};
    owner.Record("SystemLoop begins at " + std::to_string(now));
    while (now < loop.until) {
        const platform::TimerStep step = systemLoopTimers();
        if (step.ending) {
            owner.Record("SystemLoop left at " + std::to_string(now));
            return;
        }
        // With no timer pending the clock jumps to the end. Otherwise it moves by at least 1 ms,
        // so a timer due in 0 ms cannot hold it still. From 1000 with an end at 1500, a step of
        // 200 leads to 1200 and a further step of 400 stops at 1500.
        now = step.nextDueMs < 0 ? loop.until : std::min(loop.until, now + std::max(step.nextDueMs, 1));
        if (now > owner.deadlineMs) throw Stuck{"virtual time limit reached"};
    }
    owner.Record("SystemLoop ends at " + std::to_string(now));
}

// A negative timeout waits without limit, 0 only polls, and a positive one is in virtual
// milliseconds. The result is true when an event was delivered.
bool FakeWindowing::WaitEvent(Event& event, int timeoutMs) {
    std::int64_t& now = owner.sys().now;
    // Comes before the events are looked at: those that fall due during the system's loop are held
    // back until it is over, and the timeout counts from its end.
    if (systemLoop.from >= 0 && now >= systemLoop.from && systemLoopTimers) RunSystemLoop();
    auto earliest = [&] {
        // Among events with the same time min_element gives the first, so they arrive in the order
        // they were scheduled.
        return std::min_element(scheduled.begin(), scheduled.end(),
                                [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
    };
    auto take = [&](std::vector<Scheduled>::iterator it) {
        event = it->event;
        scheduled.erase(it);
        return true;
    };

    auto next = earliest();
    if (next != scheduled.end() && next->at <= now) return take(next);
    if (timeoutMs == 0) return false;
    if (timeoutMs < 0 && next == scheduled.end()) throw Stuck{"the program waits for an event that never comes"};

    // next can be read here because an unlimited wait with nothing scheduled has thrown above. At
    // clock 100 with timeout 50, an event at 120 ends the wait at 120 and is delivered; one at 300
    // leaves the clock at 150 and the result false.
    std::int64_t until = timeoutMs < 0 ? next->at : now + timeoutMs;
    if (next != scheduled.end()) until = std::min(until, next->at);
    now = std::max(now, until);
    if (now > owner.deadlineMs) throw Stuck{"virtual time limit reached"};
    next = earliest();
    if (next != scheduled.end() && next->at <= now) return take(next);
    return false;
}

WindowId FakeWindowing::FindWindowByTitle(const std::string& title, WindowId after) {
    if (!available) return 0;
    ++findCalls;
    // Runs before the candidates are gathered, so a window it closes or adds counts in this
    // search.
    if (onFind) onFind();
    owner.Record("FindWindow " + title + " after " + std::to_string(after));
    // Catches a program that keeps searching without end; RunWith sets the count back for each
    // run.
    if (findCalls > 1000) throw Stuck{"the window search does not end"};
    // Our own windows come first, then those of other processes.
    std::vector<WindowId> order;
    auto same = [&](const std::string& other) {
        return titleSearchIgnoresCase ? platform::LowerCase(other) == platform::LowerCase(title) : other == title;
    };
    for (const auto& [id, window] : windows) {
        if (!window.destroyed && !window.box && same(window.spec.title)) order.push_back(id);
    }
    for (const ForeignWindow& window : foreign) {
        if (same(window.title)) order.push_back(window.id);
    }
    auto start = order.begin();
    if (after != 0) {
        auto at = std::find(order.begin(), order.end(), after);
        // The search goes on behind `after`, or starts over if that window no longer matches. With
        // matches 100, 102 and 900, after 102 comes 900, after 900 comes 0, and after a vanished
        // 101 comes 100 again.
        start = at == order.end() ? order.begin() : at + 1;
    }
    return start == order.end() ? 0 : *start;
}

void FakeWindowing::PostQuit(WindowId window) {
    owner.Record("PostQuit " + std::to_string(window));
    // A window that is gone takes no message.
    auto found = windows.find(window);
    if (found != windows.end() && !found->second.destroyed) {
        Event quit;
        quit.kind = EventKind::Quit;
        quit.window = window;
        Schedule(owner.sys().now, quit);
    }
}

// Destroyed windows are found too, so this works after a run. If several share the title, the
// lowest id wins.
WindowId FakeWindowing::WindowTitled(const std::string& title) const {
    for (const auto& [id, window] : windows) {
        if (!window.box && window.spec.title == title && !window.spec.applicationWindow) return id;
    }
    return 0;
}

// ---------------------------------------------------------------- mixer

bool FakeMixer::WaveOutputCaps(bool& control) {
    owner.Record("WaveOutputCaps");
    // Set even when there is no device; the result alone tells whether one exists.
    control = volumeControl;
    return device;
}

void FakeMixer::SetWaveVolume(std::uint32_t word) { owner.Record("SetWaveVolume " + Hex(word)); }

void FakeMixer::SetMidiVolume(std::uint32_t word) { owner.Record("SetMidiVolume " + Hex(word)); }

void FakeMixer::SetWaveTargets(std::function<bool(const platform::ProcessEntry& process)> test, bool playing) {
    owner.Record(playing ? "SetWaveTargets playing" : "SetWaveTargets");
    // Kept so that a test can call it with process entries of its own and see which ones the
    // program would pick.
    isHost = std::move(test);
}

// ---------------------------------------------------------------- sequencer

bool FakeSequencer::Open(const std::string& file, std::string& error) {
    owner.Record("Open " + file);
    FakeSequencerState& s = owner.sequencer;
    if (!s.openError.empty() || s.openFailsSilently) {
        // For a silent failure openError is normally empty, so the caller gets false with no text.
        error = s.openError;
        return false;
    }
    s.open = true;
    s.position = 0;
    s.playing = false;
    return true;
}

// Stops playback and keeps the position between 0 and the length, while the recorded line shows
// the value as it was asked for.
void FakeSequencer::Seek(std::int32_t position) {
    owner.Record("Seek " + std::to_string(position));
    FakeSequencerState& s = owner.sequencer;
    s.playing = false;
    s.position = std::clamp(position, 0, s.length);
}

void FakeSequencer::Play() {
    owner.Record("Play");
    FakeSequencerState& s = owner.sequencer;
    // Brings the position up to date before the start marks are replaced, so a Play during
    // playback goes on from the current place and does not jump back.
    s.position = Position();
    s.playing = true;
    s.playStartedAt = owner.sys().now;
    s.playStartedFrom = s.position;
}

std::int32_t FakeSequencer::Position() {
    FakeSequencerState& s = owner.sequencer;
    if (s.playing) {
        // One unit passes per virtual millisecond: started from 5000 at clock 1000, the position
        // at clock 3500 is 7500. Reaching the length is noticed only when someone asks, so
        // `playing` can still be true until then.
        const std::int64_t at = s.playStartedFrom + (owner.sys().now - s.playStartedAt);
        s.position = static_cast<std::int32_t>(std::min<std::int64_t>(at, s.length));
        if (s.position >= s.length) s.playing = false;
    }
    return s.position;
}

std::int32_t FakeSequencer::Length() { return owner.sequencer.length; }

std::int32_t FakeSequencer::TrackLength(int) { return owner.sequencer.length; }

// Recorded only; Position takes no account of the loop.
void FakeSequencer::SetLoop(std::int32_t start, std::int32_t end, bool once) {
    owner.Record("SetLoop " + std::to_string(start) + " " + std::to_string(end) + (once ? " once" : ""));
}

void FakeSequencer::Close() {
    owner.Record("Close");
    owner.sequencer.open = false;
    owner.sequencer.playing = false;
}

// ---------------------------------------------------------------- backend

FakeBackend::FakeBackend() : system_(*this), windowing_(*this), mixer_(*this) {}

std::unique_ptr<platform::SequencerDevice> FakeBackend::NewSequencer() {
    // Each device works on the one state in the backend, so a new device sees what an earlier one
    // left until Open resets the position.
    return std::make_unique<FakeSequencer>(*this);
}

std::vector<std::string> FakeBackend::CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> result;
    for (const std::string& call : calls) {
        // rfind from position 0 matches only at the start. The prefix "Show 10" also matches "Show
        // 100 Normal", so end an id with a space.
        if (call.rfind(prefix, 0) == 0) result.push_back(call);
    }
    return result;
}

bool FakeBackend::Called(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Comparing two results shows which call came first, but check for -1 beforehand, since it sorts
// before every real position.
int FakeBackend::IndexOf(const std::string& prefix) const {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

int FakeBackend::Run(const std::vector<std::string>& arguments) {
    // Start-up outlives the run: the application destroys its windows last.
    std::optional<Startup> startup;
    return RunWith(arguments, [&startup](platform::Application& application) {
        // Built inside the callback, and so only after RunWith has set the arguments and installed
        // the backend.
        startup.emplace(platform::CommandLine::FromSystem());
        startup->Run(application);
    });
}

// Resets the arguments, clock, search count and windows only. Files, slots, scheduled events and
// recorded calls carry over, so a test can prepare them before a run or follow them across
// several.
int FakeBackend::RunWith(const std::vector<std::string>& arguments,
                         const std::function<void(platform::Application&)>& startup) {
    system_.arguments = arguments;
    system_.now = 0;
    windowing_.findCalls = 0;
    // Each run is a new process: its windows are numbered afresh.
    windowing_.windows.clear();
    windowing_.nextId = 100;
    platform::InstallBackend(this);
    try {
        return platform::RunProgram(startup);
    } catch (const Stuck& stuck) {
        // The program has been left by now, so an ordinary exception can carry the reason to the
        // test.
        throw std::logic_error("program stuck: " + stuck.why);
    }
}

}  // namespace fake
