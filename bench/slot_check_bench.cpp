// The player slot's cost: the check of every tick while nothing changed (one
// stat of the claim file), the same check right after another copy's claim
// (stat and read), and a whole claim (lock, read, write, rename). The slot
// lives in $XDG_RUNTIME_DIR (bench/run.sh gives a private one) under a name
// of its own, so that no playing copy is disturbed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "platform/backend.h"
#include "guard/player_slot.h"

namespace {

constexpr const char* kSlotName = "kelvorix-slot-bench";

// The check of a tick while this process holds the slot.
void StillMineUnchanged(benchmark::State& state) {
    PlayerSlot slot;
    if (!slot.Claim(kSlotName)) {
        state.SkipWithError("the slot was not taken");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(slot.StillMine());
}
BENCHMARK(StillMineUnchanged);

// The look after a change: another store rewrote the claim (with the same
// claim, so that the slot stays this process's).
void LookAfterAChange(benchmark::State& state) {
    std::string problem;
    auto store = platform::CurrentBackend().system().OpenPlayerSlot(platform::PlayerSlotName(kSlotName), problem);
    auto writer = platform::CurrentBackend().system().OpenPlayerSlot(platform::PlayerSlotName(kSlotName), problem);
    if (!store || !writer) {
        state.SkipWithError(problem.c_str());
        return;
    }
    platform::SlotClaim claim{1, static_cast<std::uint32_t>(::getpid()), false};
    auto same = [&](const std::optional<platform::SlotClaim>&) { return std::optional<platform::SlotClaim>(claim); };
    std::optional<platform::SlotClaim> standing;
    for (auto _ : state) {
        state.PauseTiming();
        writer->Update(same, problem);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->Look(standing, problem));
    }
}
BENCHMARK(LookAfterAChange);

// A copy's claim at start-up.
void WholeClaim(benchmark::State& state) {
    for (auto _ : state) {
        PlayerSlot slot;
        benchmark::DoNotOptimize(slot.Claim(kSlotName));
    }
}
BENCHMARK(WholeClaim);

}  // namespace

int main(int argc, char** argv) {
    platform::InstallSystemBackend(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
