// One tick's host check against a plain scan of /proc and a run of pgrep,
// with crowds of 100, 1000, 5000 and 20000 other processes that this
// benchmark starts and ends itself. The host ("kbenchhost.exe") starts after
// the crowd, so that a walk reaches it last.
//
// The catalogue is the player's own (HostCatalogue::Build from a working
// folder whose parent holds the host), and the check is the player's tick's
// (HostWatch on the system backend): "host alive" is a tick while the host
// it found runs on, "walk" the first tick of a copy (a walk of the process
// snapshot up to the host, which it then keeps), "no host" a walk of the
// whole list. "no host, Linux folder" walks the whole list with the
// catalogue of a folder that holds a Linux executable of the host's name
// without ".exe" (a file marked executable): its kernel names are read too,
// where a folder of ".exe" files reads none; "kernel names" counts them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/process_crowd.h"
#include "guard/host_catalogue.h"
#include "guard/host_watch.h"
#include "platform/backend.h"
#include "platform/linux/system/proc_list.h"
#include "platform/processes.h"

namespace {

// The host's name, of this run alone: another benchmark's host (of the
// Windows build under Wine, say) is none of this one's.
const std::string kHostName = "kbenchhost-" + std::to_string(::getpid()) + ".exe";
constexpr int kCrowds[] = {100, 1000, 5000, 20000};

bench::ProcessCrowd* Crowd = nullptr;
HostCatalogue* Catalogue = nullptr;
HostCatalogue* LinuxCatalogue = nullptr;  // of a folder with a Linux executable

// The player's tick without the position check.
bool HostCheck(HostWatch& watch, const HostCatalogue& catalogue) {
    return watch.Check(catalogue) == HostCheck::Running;
}

// Brings the crowd to `count` processes and the host to `host`.
bool Prepare(benchmark::State& state, int count, bool host) {
    bool ready = false;
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
        if (attempt > 0) Crowd->Resize(0);  // the ids wrapped: start everything again
        if (!Crowd->Resize(count)) {
            state.SkipWithError("could not start the crowd");
            return false;
        }
        if (!host) Crowd->EndHost();
        ready = !host || Crowd->HostRunning() || Crowd->StartHost(kHostName);
    }
    if (!ready) {
        state.SkipWithError("could not start the host after the crowd");
        return false;
    }
    state.counters["processes"] = bench::CountProcesses();
    return true;
}

// Entries read from their files per walk, as a counter of the benchmark.
class ReadCounter {
public:
    explicit ReadCounter(benchmark::State& state)
        : state_(state),
          start_(platform::linux_backend::EntriesReadFromProc("/proc")),
          kernelStart_(platform::linux_backend::KernelNamesReadFromProc("/proc")) {}
    ~ReadCounter() {
        const auto reads = platform::linux_backend::EntriesReadFromProc("/proc") - start_;
        state_.counters["reads"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
        const auto kernel = platform::linux_backend::KernelNamesReadFromProc("/proc") - kernelStart_;
        state_.counters["kernel"] = benchmark::Counter(static_cast<double>(kernel), benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
    std::uint64_t start_;
    std::uint64_t kernelStart_;
};

void BM_TickHostAlive(benchmark::State& state) {
    if (!Prepare(state, static_cast<int>(state.range(0)), true)) return;
    HostWatch watch;
    if (!HostCheck(watch, *Catalogue)) {
        state.SkipWithError("the host was not found");
        return;
    }
    ReadCounter reads(state);
    for (auto _ : state) {
        if (!HostCheck(watch, *Catalogue)) {
            state.SkipWithError("the host was lost");
            return;
        }
    }
}

void BM_TickWalk(benchmark::State& state) {
    if (!Prepare(state, static_cast<int>(state.range(0)), true)) return;
    ReadCounter reads(state);
    for (auto _ : state) {
        HostWatch watch;  // a copy's first tick
        if (!HostCheck(watch, *Catalogue)) {
            state.SkipWithError("the host was not found");
            return;
        }
    }
}

void BM_TickNoHost(benchmark::State& state) {
    if (!Prepare(state, static_cast<int>(state.range(0)), false)) return;
    HostWatch watch;
    ReadCounter reads(state);
    for (auto _ : state) {
        if (HostCheck(watch, *Catalogue)) {
            state.SkipWithError("a host was found where none runs");
            return;
        }
    }
}

void BM_TickNoHostLinux(benchmark::State& state) {
    if (!Prepare(state, static_cast<int>(state.range(0)), false)) return;
    HostWatch watch;
    ReadCounter reads(state);
    for (auto _ : state) {
        if (HostCheck(watch, *LinuxCatalogue)) {
            state.SkipWithError("a host was found where none runs");
            return;
        }
    }
}

void BM_PlainFullScan(benchmark::State& state) {
    if (!Prepare(state, static_cast<int>(state.range(0)), true)) return;
    for (auto _ : state) benchmark::DoNotOptimize(bench::ReadEveryCommandLine());
}

void BM_PgrepAbsentName(benchmark::State& state) {
    if (!Prepare(state, static_cast<int>(state.range(0)), true)) return;
    for (auto _ : state) {
        if (bench::RunToEnd("pgrep", {"pgrep", "-x", "kelvorix-absent"}) < 0) {
            state.SkipWithError("pgrep could not be run");
            return;
        }
    }
}

// The host's file of the Linux folder: its name without ".exe".
const std::string kLinuxHostName = kHostName.substr(0, kHostName.size() - 4);

// A folder holding `file` (marked executable) and a music folder below it.
bool MakeFolderWith(const std::string& root, const std::string& file) {
    const std::string exe = root + "/" + file;
    const int fd = ::open(exe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    ::close(fd);
    return ::mkdir((root + "/music").c_str(), 0755) == 0;
}

// A working folder whose parent holds the host's executable, and beside it
// "linux/music", whose parent holds the Linux executable.
bool MakeHostFolder(std::string& root) {
    char pattern[] = "/tmp/kelvorix-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    root = pattern;
    return MakeFolderWith(root, kHostName) && ::mkdir((root + "/linux").c_str(), 0755) == 0 &&
           MakeFolderWith(root + "/linux", kLinuxHostName) && ::chdir((root + "/music").c_str()) == 0;
}

void RemoveHostFolder(const std::string& root) {
    if (root.empty()) return;
    if (::chdir("/") != 0) {
        // The paths below are absolute: they go all the same.
    }
    ::unlink((root + "/" + kHostName).c_str());
    ::rmdir((root + "/music").c_str());
    ::unlink((root + "/linux/" + kLinuxHostName).c_str());
    ::rmdir((root + "/linux/music").c_str());
    ::rmdir((root + "/linux").c_str());
    ::rmdir(root.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::EndStartedOnSignals();
    std::string root;
    if (!MakeHostFolder(root)) {
        std::fprintf(stderr, "host_check_bench: cannot make the host folder\n");
        RemoveHostFolder(root);
        return 1;
    }
    platform::InstallSystemBackend(argc, argv);
    HostCatalogue catalogue;
    catalogue.Build();
    Catalogue = &catalogue;
    HostCatalogue linuxCatalogue;
    if (::chdir((root + "/linux/music").c_str()) == 0) linuxCatalogue.Build();
    LinuxCatalogue = &linuxCatalogue;
    if (::chdir((root + "/music").c_str()) != 0) {
        std::fprintf(stderr, "host_check_bench: cannot go back to the host folder\n");
        return 1;
    }
    bench::ProcessCrowd crowd;
    Crowd = &crowd;

    for (int n : kCrowds) {
        const auto common = [](benchmark::internal::Benchmark* b, int count) {
            b->Arg(count)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
        };
        common(benchmark::RegisterBenchmark("PlainFullScan", BM_PlainFullScan), n);
        common(benchmark::RegisterBenchmark("PgrepAbsentName", BM_PgrepAbsentName), n);
        common(benchmark::RegisterBenchmark("TickHostAlive", BM_TickHostAlive), n);
        common(benchmark::RegisterBenchmark("TickWalk", BM_TickWalk), n);
        common(benchmark::RegisterBenchmark("TickNoHost", BM_TickNoHost), n);
        common(benchmark::RegisterBenchmark("TickNoHostLinux", BM_TickNoHostLinux), n);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Catalogue = nullptr;
    LinuxCatalogue = nullptr;
    Crowd = nullptr;
    crowd.Resize(0);
    RemoveHostFolder(root);
    return 0;
}
