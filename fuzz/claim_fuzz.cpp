// Any bytes as the player slot's claim file: the parse gives a claim or none
// and never crashes, a claim it gives reads back the same from its own
// text, and the rules of who plays decide over it as they are written:
// newer claims are a strict total order, and a copy that claims, or "exit"
// that claims for nobody, finds the slot, its answer and its later looks
// as those rules say, whether the standing claim's process runs or not, and
// a claim names the copy that played before it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "fake/fake_backend.h"
#include "platform/linux/system/slot_file.h"
#include "guard/player_slot.h"

namespace {

using platform::SlotClaim;

constexpr std::uint32_t kOwnId = 1000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Names the line of a rule that failed, then fails.
#define Check(holds) CheckAt((holds), __LINE__)
void CheckAt(bool holds, int line) {
    if (holds) return;
    std::fprintf(stderr, "claim_fuzz.cpp:%d: a rule does not hold\n", line);
    std::abort();
}

// Exactly one of: a newer than b, b newer than a, the same claim (the kind aside).
void CheckOrder(const SlotClaim& a, const SlotClaim& b) {
    const bool same = a.startTime == b.startTime && a.processId == b.processId;
    Check(static_cast<int>(IsNewerClaim(a, b)) + static_cast<int>(IsNewerClaim(b, a)) + static_cast<int>(same) == 1);
}

// One copy (id kOwnId, started at `ownStart`) claims the slot holding `standing`,
// for itself or for nobody; `standingRuns` tells whether the standing claim's
// process runs with the start time it names.
void CheckClaim(const SlotClaim& standing, bool standingRuns, std::uint64_t ownStart, bool forNobody) {
    fake::FakeBackend fb;
    fb.sys().pid = kOwnId;
    fb.sys().startTime = ownStart;
    if (standingRuns && standing.processId != kOwnId) fb.sys().startTimes[standing.processId] = standing.startTime;
    fb.sys().slot.Store(standing);
    platform::InstallBackend(&fb);

    SlotClaim own;
    own.processId = kOwnId;
    own.startTime = ownStart;
    own.forNobody = forNobody;
    // A playing start claims as preparing until it takes over.
    own.preparing = !forNobody;
    // The standing claim's process runs when it is this very process, too.
    const bool runs = standing.processId == kOwnId ? standing.startTime == ownStart : standingRuns;
    const bool newerStands = IsNewerClaim(standing, own) && (standing.forNobody || runs);

    {
        PlayerSlot slot;
        bool claimed = true;
        if (forNobody) {
            slot.ClaimForNobody("kelvorix");
        } else {
            claimed = slot.Claim("kelvorix");
        }
        const std::optional<SlotClaim> stored = fb.sys().slot.claim;
        Check(stored.has_value());
        if (newerStands) {
            Check(forNobody || !claimed);
            Check(*stored == standing);
            Check(slot.Overtaken());
            Check(!slot.StillMine());
        } else {
            Check(claimed);
            // The stored claim is this copy's, naming at most the copy that
            // played before it: one that runs, and never this copy itself.
            SlotClaim named = *stored;
            named.predecessorId = 0;
            named.predecessorStartTime = 0;
            Check(named == own);
            if (stored->predecessorId != 0) {
                Check(stored->predecessorId != kOwnId || stored->predecessorStartTime != ownStart);
                const auto found = fb.sys().startTimes.find(stored->predecessorId);
                Check(found != fb.sys().startTimes.end() && found->second == stored->predecessorStartTime);
            }
            // A plain claim of a copy that runs names that copy.
            const bool sameCopy = standing.processId == kOwnId && standing.startTime == ownStart;
            if (runs && !sameCopy && !standing.forNobody && !standing.preparing && standing.predecessorId == 0) {
                Check(stored->predecessorId == standing.processId &&
                      stored->predecessorStartTime == standing.startTime);
            }
            Check(!slot.Overtaken());
            // "exit" plays nothing; a claiming copy plays.
            Check(slot.StillMine() == !forNobody);
        }
    }
    platform::InstallBackend(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SlotClaim claim;
    claim.processId = 7;  // what a failed parse must leave alone
    claim.startTime = 9;
    if (!platform::linux_backend::ParseClaim(text, claim)) {
        Check(claim.processId == 7 && claim.startTime == 9 && !claim.forNobody);
        return 0;
    }
    Check(claim.processId != 0);
    SlotClaim again;
    Check(platform::linux_backend::ParseClaim(platform::linux_backend::FormatClaim(claim), again));
    Check(again == claim);

    const std::uint64_t t = claim.startTime;
    const std::uint64_t starts[] = {0, t == 0 ? 0 : t - 1, t, t == kMax ? kMax : t + 1, kMax};
    for (const std::uint64_t start : starts) {
        for (const std::uint32_t id : {1u, claim.processId, kOwnId, std::numeric_limits<std::uint32_t>::max()}) {
            SlotClaim other;
            other.startTime = start;
            other.processId = id;
            CheckOrder(claim, other);
            CheckOrder(other, claim);
            Check(!IsNewerClaim(claim, claim));
        }
        for (const bool runs : {false, true}) {
            for (const bool forNobody : {false, true}) CheckClaim(claim, runs, start, forNobody);
        }
    }
    return 0;
}
