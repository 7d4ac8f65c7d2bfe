// What every SlotStore keeps: a new slot holds no claim, a claim is seen by
// every store of the name and by no other name, a look reads only after a
// change made elsewhere, and a decision to keep leaves the slot as it is.
#include <optional>
#include <string>

#include "contract/contract.h"

namespace contract {
namespace {

using platform::SlotClaim;
using platform::SlotLook;
using platform::SlotStore;

// Stores `claim` whatever stands; gives what stood before.
std::optional<SlotClaim> Put(SlotStore& store, const SlotClaim& claim) {
    std::optional<SlotClaim> before;
    std::string problem;
    EXPECT_TRUE(store.Update(
        [&](const std::optional<SlotClaim>& standing) {
            before = standing;
            return std::optional<SlotClaim>(claim);
        },
        problem))
        << problem;
    return before;
}

// What stands, as an update that keeps it finds it.
std::optional<SlotClaim> Standing(SlotStore& store) {
    std::optional<SlotClaim> seen;
    std::string problem;
    EXPECT_TRUE(store.Update(
        [&](const std::optional<SlotClaim>& standing) {
            seen = standing;
            return std::optional<SlotClaim>();
        },
        problem))
        << problem;
    return seen;
}

TEST_P(SlotStoreContract, ANewSlotHoldsNoClaim) {
    std::string problem;
    auto store = subject().Open("kelvorix", problem);
    ASSERT_TRUE(store) << problem;
    // The first look of a store, before any update, may read or may find
    // nothing changed (the Linux file that is not there yet); it never finds
    // a claim nor fails.
    std::optional<SlotClaim> standing;
    EXPECT_NE(store->Look(standing, problem), SlotLook::Failed);
    EXPECT_EQ(standing, std::nullopt);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(Standing(*store), std::nullopt);
}

TEST_P(SlotStoreContract, AClaimIsSeenByEveryStoreOfTheNameAndALookReadsOnlyAfterAChange) {
    std::string problem;
    auto mine = subject().Open("kelvorix", problem);
    auto theirs = subject().Open("kelvorix", problem);
    auto other = subject().Open("other", problem);
    ASSERT_TRUE(mine && theirs && other) << problem;

    EXPECT_EQ(Put(*mine, {100, 8, false}), std::nullopt);
    std::optional<SlotClaim> standing;
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Unchanged) << "the store's own write is no change";

    EXPECT_EQ(Put(*theirs, {200, 12, false}), (SlotClaim{100, 8, false}));
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, (SlotClaim{200, 12, false}));
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Unchanged);

    EXPECT_EQ(Standing(*other), std::nullopt) << "another name's slot is apart";

    EXPECT_EQ(Put(*theirs, {300, 16, true}), (SlotClaim{200, 12, false}));
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, (SlotClaim{300, 16, true})) << "a claim for nobody is kept as one";
}

TEST_P(SlotStoreContract, ADecisionToKeepLeavesTheSlotAndItsLooksAsTheyWere) {
    std::string problem;
    auto mine = subject().Open("kelvorix", problem);
    auto theirs = subject().Open("kelvorix", problem);
    ASSERT_TRUE(mine && theirs) << problem;
    Put(*theirs, {100, 8, false});

    EXPECT_EQ(Standing(*mine), (SlotClaim{100, 8, false}));

    std::optional<SlotClaim> standing;
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Unchanged) << "the update read what stands";
    EXPECT_EQ(theirs->Look(standing, problem), SlotLook::Unchanged) << "nothing was written";
    auto later = subject().Open("kelvorix", problem);
    ASSERT_TRUE(later) << problem;
    EXPECT_EQ(later->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, (SlotClaim{100, 8, false}));
}

}  // namespace
}  // namespace contract
