// The player slot: the one place that names the copy of the program that
// plays, so that exactly one copy plays however many start at once.
//
// The slot is per user and per executable file name (compared without regard
// to letter case). A copy claims it with its process id and start time; one
// claim replaces another only when it is newer (start time, then process id),
// or when the process of the standing claim no longer runs. "exit" leaves a
// claim for nobody. Where the system keeps no slot, or the slot cannot be
// read or written, copies hand over by the quit message alone; that is said
// once on standard error and the program plays on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/slot_store.h"
#include "platform/window_lookup.h"

// True when `a` is a newer claim than `b`: a later start time, or the same
// start time and a higher process id.
bool IsNewerClaim(const platform::SlotClaim& a, const platform::SlotClaim& b);

class PlayerSlot {
public:
    PlayerSlot();
    ~PlayerSlot();
    PlayerSlot(const PlayerSlot&) = delete;
    PlayerSlot& operator=(const PlayerSlot&) = delete;
    PlayerSlot(PlayerSlot&&) noexcept;
    PlayerSlot& operator=(PlayerSlot&&) noexcept;

    // Claims the slot of `executableFileName` for this process, as preparing:
    // the copy that plays carries on until TakeOver. True when this
    // copy now holds the newest claim, or when the slot cannot be used (the
    // copy then relies on the quit message); false when the claim of a newer
    // copy, or a newer claim for nobody, stands: this copy should end at once.
    bool Claim(const std::string& executableFileName);

    // Makes this copy's preparing claim a plain one, which the playing copy
    // ends on, and sends the quit messages held meanwhile. True while the
    // slot is still this copy's (see StillMine). An older claim that stands
    // because this copy's could not be stored is replaced now, or, where the
    // slot still cannot be written, this copy plays all the same.
    bool TakeOver();

    // For a copy that ends at once without playing (no host runs): takes
    // over as TakeOver does, then leaves a claim for nobody in place of its
    // own, so that the copies it replaced end also once this process has gone
    // (one still preparing would otherwise find the claim of a copy that no
    // longer runs, and play).
    void EndWithoutPlaying();

    // Asks the copy of `window` to quit: at once, or at TakeOver while this
    // copy prepares; never once a newer claim has taken over. Where the slot
    // cannot be used, AwaitPredecessor waits until that window has gone.
    void AskToQuit(platform::WindowId window);

    // Leaves a claim for nobody in the slot, so that every copy that started
    // before this process ends. A newer copy's claim stays.
    void ClaimForNobody(const std::string& executableFileName);

    // True once the slot holds another claim than the one this copy stored
    // (or a newer claim stood when it tried): a newer copy, or a newer "exit",
    // has taken over. A copy whose claim could not be stored opens the slot
    // again on each call, and is taken over once it holds a newer claim.
    // False while the slot cannot be used. Costs one cheap system call while
    // nothing changed. Once true, it stays true.
    bool Overtaken();

    // For every tick: true while the slot still names this copy as the
    // player, or while it cannot be used or holds no claim.
    bool StillMine();

    // Waits, up to `timeoutMs`, until the last copy that played before this
    // one has ended (the copy of the plain claim this copy's replaced, or the
    // one that claim still waited for, carried over by preparing claims),
    // and, where the slot cannot be used, until the windows asked to quit
    // have gone.
    // Then stores this copy's claim without its predecessor. False when
    // meanwhile another copy took the slot.
    bool AwaitPredecessor(int timeoutMs);

private:
    bool Open(const std::string& executableFileName);
    // Says once on standard error that the slot cannot be used.
    void ReportUnusable(const std::string& problem);
    bool Running(const platform::SlotClaim& claim);
    // True when `standing` is a newer claim than `own` that counts: for
    // nobody, or of a copy that runs.
    bool NewerStands(const std::optional<platform::SlotClaim>& standing, const platform::SlotClaim& own);
    // Stores own_ in place of this copy's claim, or of an older one, naming
    // the copy to wait for; false (overtaken) when a newer claim stands. A slot that cannot be written is
    // reported and given up, and this copy goes on (true).
    bool Store();

    std::unique_ptr<platform::SlotStore> store_;
    std::string name_;                                // the executable file name claimed for
    std::optional<platform::SlotClaim> own_;          // this copy's claim
    bool stored_ = false;                             // whether own_ is in the slot
    std::optional<platform::SlotClaim> predecessor_;  // the copy to wait for (see AwaitPredecessor)
    std::vector<platform::WindowId> askedToQuit_;     // the windows asked to quit
    bool overtaken_ = false;
    bool reported_ = false;
    bool preparing_ = false;                     // claimed, not yet taken over
    std::vector<platform::WindowId> heldQuits_;  // quit messages for TakeOver
};
