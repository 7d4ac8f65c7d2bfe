#include "guard/player_slot.h"

#include <algorithm>

#include "common/program_words.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/slot_store.h"
#include "platform/window_lookup.h"

using namespace platform;

namespace {

// How often a copy looks whether the copy it replaced has ended, and whether
// the windows it asked to quit are still there (a search of every window).
constexpr int kAwaitPollMs = 5;
constexpr int kWindowPollMs = 10;

// True while a top-level window of that id has the player's title.
bool WindowShown(WindowId window) {
    WindowId found = 0;
    while ((found = FindWindowByTitle(kPlayerTitle, found)) != 0) {
        if (found == window) return true;
    }
    return false;
}

// True when both claims are of the same process, whatever they say.
bool SameCopy(const SlotClaim& a, const SlotClaim& b) {
    return a.processId == b.processId && a.startTime == b.startTime;
}

// The copy a claim names as its predecessor, as a claim of its own.
std::optional<SlotClaim> PredecessorOf(const SlotClaim& claim) {
    if (claim.predecessorId == 0) return std::nullopt;
    SlotClaim copy;
    copy.processId = claim.predecessorId;
    copy.startTime = claim.predecessorStartTime;
    return copy;
}

// The copy whose music may sound while `standing` stands, which the claim
// that replaces it waits for: the copy of a plain claim once it plays, or the
// one a claim waits for (a preparing claim's copy never played; a plain claim
// that still waits for its predecessor is not yet stored without it, and the
// copy that made it will find its claim replaced and not play; a claim for
// nobody names the copy that played before it, which may still fade out).
std::optional<SlotClaim> LastPlayer(const std::optional<SlotClaim>& standing) {
    if (!standing) return std::nullopt;
    if (standing->forNobody || standing->preparing || standing->predecessorId != 0) return PredecessorOf(*standing);
    SlotClaim copy;
    copy.processId = standing->processId;
    copy.startTime = standing->startTime;
    return copy;
}

void SetPredecessor(SlotClaim& claim, const std::optional<SlotClaim>& predecessor) {
    claim.predecessorId = predecessor ? predecessor->processId : 0;
    claim.predecessorStartTime = predecessor ? predecessor->startTime : 0;
}

}  // namespace

bool IsNewerClaim(const SlotClaim& a, const SlotClaim& b) {
    if (a.startTime != b.startTime) return a.startTime > b.startTime;
    return a.processId > b.processId;
}

PlayerSlot::PlayerSlot() = default;
PlayerSlot::~PlayerSlot() = default;
PlayerSlot::PlayerSlot(PlayerSlot&&) noexcept = default;
PlayerSlot& PlayerSlot::operator=(PlayerSlot&&) noexcept = default;

void PlayerSlot::ReportUnusable(const std::string& problem) {
    if (reported_) return;
    reported_ = true;
    WriteErrorLine("kelvorix: the player slot cannot be used (" + problem +
                   "); copies hand over by the quit message alone");
}

bool PlayerSlot::Running(const SlotClaim& claim) {
    std::uint64_t startTime = 0;
    return ProcessStartTime(claim.processId, startTime) && startTime == claim.startTime;
}

bool PlayerSlot::NewerStands(const std::optional<SlotClaim>& standing, const SlotClaim& own) {
    return standing && !SameCopy(*standing, own) && IsNewerClaim(*standing, own) &&
           (standing->forNobody || Running(*standing));
}

bool PlayerSlot::Open(const std::string& executableFileName) {
    if (store_) return true;
    std::string problem;
    store_ = OpenSlotStore(executableFileName, problem);
    if (!store_) {
        ReportUnusable(problem);
        return false;
    }
    return true;
}

bool PlayerSlot::Claim(const std::string& executableFileName) {
    name_ = executableFileName;
    preparing_ = true;
    SlotClaim own;
    own.preparing = true;
    own.processId = OwnProcessId();
    if (!ProcessStartTime(own.processId, own.startTime)) {
        ReportUnusable("the start time of this process is unknown");
        return true;
    }
    // Kept even where it cannot be stored: a newer claim that a later look
    // finds still ends this copy.
    own_ = own;
    if (!Open(executableFileName)) return true;
    return Store();
}

bool PlayerSlot::TakeOver() {
    if (!preparing_) return StillMine();
    preparing_ = false;
    if (own_ && own_->preparing && !overtaken_) {
        // A plain claim from here on, also where it cannot be stored: the copy
        // then plays, and ends once it finds a newer claim.
        own_->preparing = false;
        if (predecessor_ && !Running(*predecessor_)) {
            predecessor_.reset();
            SetPredecessor(*own_, std::nullopt);
        }
        if ((store_ || (!name_.empty() && Open(name_))) && !Store()) return false;
    }
    std::vector<WindowId> quits;
    quits.swap(heldQuits_);
    if (StillMine())
        for (const WindowId window : quits) SendQuitMessage(window);
    return StillMine();
}

void PlayerSlot::EndWithoutPlaying() {
    if (!TakeOver() || !own_ || own_->forNobody || name_.empty()) return;
    ClaimForNobody(name_);
}

void PlayerSlot::AskToQuit(WindowId window) {
    if (Overtaken()) return;
    // Where the slot cannot be used, its going is waited for.
    if (std::find(askedToQuit_.begin(), askedToQuit_.end(), window) == askedToQuit_.end()) {
        askedToQuit_.push_back(window);
    }
    if (preparing_) {
        heldQuits_.push_back(window);
    } else {
        SendQuitMessage(window);
    }
}

void PlayerSlot::ClaimForNobody(const std::string& executableFileName) {
    if (!Open(executableFileName)) return;
    SlotClaim nobody;
    nobody.processId = OwnProcessId();
    nobody.forNobody = true;
    if (!ProcessStartTime(nobody.processId, nobody.startTime)) {
        ReportUnusable("the start time of this process is unknown");
        store_.reset();
        return;
    }
    bool newerStands = false;
    auto decide = [&](const std::optional<SlotClaim>& standing) -> std::optional<SlotClaim> {
        if (standing && IsNewerClaim(*standing, nobody) && (standing->forNobody || Running(*standing))) {
            newerStands = true;
            return std::nullopt;
        }
        // The copy that played last is named, so that a copy started next
        // waits until its music has stopped.
        std::optional<SlotClaim> played = LastPlayer(standing);
        if (played && (SameCopy(*played, nobody) || !Running(*played))) played.reset();
        SetPredecessor(nobody, played);
        return nobody;
    };
    std::string problem;
    if (!store_->Update(decide, problem)) {
        ReportUnusable(problem);
        store_.reset();
        return;
    }
    if (newerStands) {
        overtaken_ = true;
        return;
    }
    own_ = nobody;
    stored_ = true;
}

bool PlayerSlot::Overtaken() {
    if (overtaken_) return true;
    if (!own_) return false;
    // A claim that could not be stored: the slot is opened again on each look
    // until it can be read.
    if (!store_ && (name_.empty() || !Open(name_))) return false;
    std::optional<SlotClaim> standing;
    std::string problem;
    switch (store_->Look(standing, problem)) {
        case SlotLook::Unchanged: return false;
        case SlotLook::Failed: ReportUnusable(problem); return false;
        case SlotLook::Read: break;
    }
    if (!standing) {
        // Nothing that is a claim: no newer copy has claimed the slot.
        if (!problem.empty()) ReportUnusable(problem);
        return false;
    }
    if (SameCopy(*standing, *own_)) return false;
    // Without a stored claim of its own, an older claim may still stand.
    if (!stored_ && !IsNewerClaim(*standing, *own_)) return false;
    // A newer copy still preparing: this copy plays on until it takes over.
    if (standing->preparing && !own_->preparing && !own_->forNobody && Running(*standing)) return false;
    overtaken_ = true;
    return true;
}

bool PlayerSlot::StillMine() {
    if (Overtaken()) return false;
    return !(own_ && own_->forNobody);
}

bool PlayerSlot::Store() {
    const SlotClaim next = *own_;
    bool lost = false;
    auto decide = [&](const std::optional<SlotClaim>& standing) -> std::optional<SlotClaim> {
        if (standing && SameCopy(*standing, next)) return next;
        // A claim not of this copy: a newer one wins; an older one (or one of a
        // copy that has ended) is replaced, at the claim or, where this copy's
        // could not be stored then, at the take-over.
        if (NewerStands(standing, next)) {
            lost = true;
            return std::nullopt;
        }
        // Known even when the claim cannot be stored after all.
        if (!predecessor_) {
            predecessor_ = LastPlayer(standing);
            if (predecessor_ && (SameCopy(*predecessor_, next) || !Running(*predecessor_))) predecessor_.reset();
        }
        SlotClaim replacing = next;
        SetPredecessor(replacing, predecessor_);
        own_ = replacing;
        return replacing;
    };
    std::string problem;
    if (!store_->Update(decide, problem)) {
        ReportUnusable(problem);
        store_.reset();
        return true;
    }
    if (lost) {
        overtaken_ = true;
        return false;
    }
    stored_ = true;
    return true;
}

bool PlayerSlot::AwaitPredecessor(int timeoutMs) {
    // With a claim in the slot, the slot tells which copy played; only where
    // it cannot be used does the quit message alone hand over, and then the
    // windows it went to are waited for: a copy stops its music before its
    // windows go.
    std::vector<WindowId> windows;
    windows.swap(askedToQuit_);
    if (stored_) windows.clear();
    const std::int64_t until = NowMs() + timeoutMs;
    std::int64_t nextWindowLook = NowMs();
    for (;;) {
        if (!windows.empty() && NowMs() >= nextWindowLook) {
            const auto gone = [](WindowId window) { return !WindowShown(window); };
            windows.erase(std::remove_if(windows.begin(), windows.end(), gone), windows.end());
            nextWindowLook = NowMs() + kWindowPollMs;
        }
        if (predecessor_ && !Running(*predecessor_)) predecessor_.reset();
        if (!predecessor_ && windows.empty()) break;
        if (!StillMine()) return false;
        if (NowMs() >= until) break;
        SleepMs(kAwaitPollMs);
    }
    predecessor_.reset();
    // This copy plays from here on: its claim is stored again without the
    // predecessor, so that the copy that replaces it waits for this one.
    if (own_ && own_->predecessorId != 0 && !overtaken_) {
        SetPredecessor(*own_, std::nullopt);
        if (stored_ && store_ && !Store()) return false;
    }
    return StillMine();
}
