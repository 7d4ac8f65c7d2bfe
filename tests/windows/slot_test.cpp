// The player slot of the Windows backend: a claim in a named section seen by
// every store of the same name, looks that cost nothing while it stands, and
// process creation times.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/windows/system/shared_slot.h"
#include "platform/windows/win32.h"

namespace {

using platform::SlotClaim;
using platform::SlotLook;
using platform::windows_backend::OpenSharedSlot;
using platform::windows_backend::ProcessCreationTime;

// Names of this test run alone, so that no other run's slot is met.
std::string Prefix() { return "kelvorix-slot-test-" + std::to_string(GetCurrentProcessId()) + "-"; }

bool Put(platform::SlotStore& store, const SlotClaim& claim) {
    std::string problem;
    return store.Update([&](const std::optional<SlotClaim>&) { return std::optional<SlotClaim>(claim); }, problem);
}

TEST(SharedSlot, AClaimIsSeenByEveryStoreOfTheNameAndALookReadsOnlyAfterAChange) {
    std::string problem;
    auto mine = OpenSharedSlot("kelvorix.exe", problem, Prefix());
    auto theirs = OpenSharedSlot("kelvorix.exe", problem, Prefix());
    auto other = OpenSharedSlot("other.exe", problem, Prefix());
    ASSERT_TRUE(mine && theirs && other) << problem;

    std::optional<SlotClaim> standing;
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, std::nullopt) << "a new slot holds no claim";
    EXPECT_TRUE(Put(*mine, {100, 8, false}));
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Unchanged);

    EXPECT_TRUE(Put(*theirs, {200, 12, false}));
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, (SlotClaim{200, 12, false}));
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Unchanged);

    EXPECT_EQ(other->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, std::nullopt) << "another executable's slot is apart";

    EXPECT_TRUE(Put(*theirs, {300, 16, true}));
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, (SlotClaim{300, 16, true}));

    // Any claim may name the copy that played before it.
    for (const SlotClaim& named :
         {SlotClaim{400, 20, false, true, 300, 16}, SlotClaim{500, 24, true, false, 400, 20}}) {
        EXPECT_TRUE(Put(*theirs, named));
        EXPECT_EQ(mine->Look(standing, problem), SlotLook::Read);
        EXPECT_EQ(standing, named);
    }
}

TEST(SharedSlot, UpdatesFromManyThreadsAtOnceLeaveTheNewest) {
    std::string problem;
    // One store stays open from before the threads start, so that the section
    // outlives the threads' stores however early they close.
    auto keeper = OpenSharedSlot("crowd.exe", problem, Prefix());
    ASSERT_TRUE(keeper) << problem;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([i] {
            std::string why;
            auto store = OpenSharedSlot("crowd.exe", why, Prefix());
            const SlotClaim own{static_cast<std::uint64_t>(i % 4), static_cast<std::uint32_t>(100 + i), false};
            if (!store) return;
            store->Update(
                [&](const std::optional<SlotClaim>& standing) -> std::optional<SlotClaim> {
                    if (standing && (standing->startTime > own.startTime ||
                                     (standing->startTime == own.startTime && standing->processId > own.processId))) {
                        return std::nullopt;
                    }
                    return own;
                },
                why);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::optional<SlotClaim> standing;
    ASSERT_EQ(keeper->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, (SlotClaim{3, 115, false}));
}

// Another copy holds the slot's lock (a hung or suspended one) while the
// claim changes: a look gives Unchanged at once, never a failure after a
// wait, and the first look after the holder lets go reads the change.
TEST(SharedSlot, ALookNeverWaitsForAHeldLock) {
    std::string problem;
    auto mine = OpenSharedSlot("held.exe", problem, Prefix());
    auto theirs = OpenSharedSlot("held.exe", problem, Prefix());
    ASSERT_TRUE(mine && theirs) << problem;
    ASSERT_TRUE(Put(*mine, {100, 8, false}));
    ASSERT_TRUE(Put(*theirs, {200, 12, false}));

    HANDLE lock = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ("Local\\" + Prefix() + "held.exe-lock").c_str());
    ASSERT_NE(lock, nullptr) << GetLastError();
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        WaitForSingleObject(lock, INFINITE);
        SetEvent(taken);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(lock);
    });
    ASSERT_EQ(WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);

    std::optional<SlotClaim> standing;
    for (int look = 0; look < 3; ++look) {
        problem.clear();
        EXPECT_EQ(mine->Look(standing, problem), SlotLook::Unchanged) << "look " << look << ": " << problem;
        EXPECT_EQ(problem, "");
    }
    EXPECT_EQ(standing, std::nullopt) << "nothing was read";

    SetEvent(release);
    holder.join();
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Read) << problem;
    EXPECT_EQ(standing, (SlotClaim{200, 12, false}));
    CloseHandle(release);
    CloseHandle(taken);
    CloseHandle(lock);
}

// The claim at start-up still waits for a holder that lets go soon.
TEST(SharedSlot, AnUpdateWaitsForAHolderThatLetsGo) {
    std::string problem;
    auto mine = OpenSharedSlot("brief.exe", problem, Prefix());
    ASSERT_TRUE(mine) << problem;
    HANDLE lock =
        OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ("Local\\" + Prefix() + "brief.exe-lock").c_str());
    ASSERT_NE(lock, nullptr) << GetLastError();
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        WaitForSingleObject(lock, INFINITE);
        SetEvent(taken);
        Sleep(300);
        ReleaseMutex(lock);
    });
    ASSERT_EQ(WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(Put(*mine, {100, 8, false}));
    holder.join();
    std::optional<SlotClaim> standing;
    auto theirs = OpenSharedSlot("brief.exe", problem, Prefix());
    ASSERT_TRUE(theirs) << problem;
    EXPECT_EQ(theirs->Look(standing, problem), SlotLook::Read) << problem;
    EXPECT_EQ(standing, (SlotClaim{100, 8, false}));
    CloseHandle(taken);
    CloseHandle(lock);
}

TEST(SharedSlot, ProcessCreationTimes) {
    std::uint64_t own = 0, again = 0;
    ASSERT_TRUE(ProcessCreationTime(GetCurrentProcessId(), own));
    ASSERT_TRUE(ProcessCreationTime(GetCurrentProcessId(), again));
    EXPECT_EQ(own, again);
    EXPECT_GT(own, 0u);
    std::uint64_t none = 0;
    EXPECT_FALSE(ProcessCreationTime(0, none));
    EXPECT_FALSE(ProcessCreationTime(0xFFFFFFF0u, none));
}

}  // namespace
