#include "guard/player_slot.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/slot_store.h"
#include "platform/window_lookup.h"

using namespace platform;

namespace {

// How often a copy looks whether the copy it replaced has ended.
constexpr int kAwaitPollMs = 5;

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

    bool newerStands = false;
    std::optional<SlotClaim> replaced;
    auto decide = [&](const std::optional<SlotClaim>& standing) -> std::optional<SlotClaim> {
        if (standing && IsNewerClaim(*standing, own) && (standing->forNobody || Running(*standing))) {
            newerStands = true;
            return std::nullopt;
        }
        if (standing && !standing->forNobody && !(*standing == own)) replaced = standing;
        return own;
    };
    std::string problem;
    if (!store_->Update(decide, problem)) {
        ReportUnusable(problem);
        store_.reset();
        return true;
    }
    if (newerStands) {
        overtaken_ = true;
        return false;
    }
    stored_ = true;
    predecessor_ = replaced;
    return true;
}

bool PlayerSlot::TakeOver() {
    if (!preparing_) return StillMine();
    preparing_ = false;
    if (own_ && own_->preparing && !overtaken_ && !store_) {
        // A claim that could not be stored is this copy's own all the same.
        own_->preparing = false;
    } else if (own_ && own_->preparing && !overtaken_) {
        SlotClaim player = *own_;
        player.preparing = false;
        bool lost = false;
        auto decide = [&](const std::optional<SlotClaim>& standing) -> std::optional<SlotClaim> {
            if (standing && !(*standing == *own_)) {
                lost = true;
                return std::nullopt;
            }
            return player;
        };
        std::string problem;
        if (!store_->Update(decide, problem)) {
            ReportUnusable(problem);
            store_.reset();
        } else if (lost) {
            overtaken_ = true;
        } else {
            own_ = player;
        }
    }
    std::vector<WindowId> quits;
    quits.swap(heldQuits_);
    if (StillMine())
        for (const WindowId window : quits) SendQuitMessage(window);
    return StillMine();
}

void PlayerSlot::AskToQuit(WindowId window) {
    if (Overtaken()) return;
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
    if (*standing == *own_) return false;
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

bool PlayerSlot::AwaitPredecessor(int timeoutMs) {
    if (!predecessor_) return StillMine();
    const std::int64_t until = NowMs() + timeoutMs;
    while (Running(*predecessor_)) {
        if (!StillMine()) return false;
        if (NowMs() >= until) break;
        SleepMs(kAwaitPollMs);
    }
    predecessor_.reset();
    return StillMine();
}
