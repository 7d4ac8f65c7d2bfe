// Peak memory and time to the first sound of a song loaded with only the
// samples it can sound against the whole SoundFont, beside FluidSynth's own
// player (whole, and with samples on demand). Each load runs in a process of
// its own, in turns; the figures are medians.
//
//   sample_memory_bench SOUNDFONT MIDI [ROUNDS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/sequencer/engine.h"
#include "platform/sequencer/synthesizer.h"
#include "platform/sequencer/midi_file.h"

namespace {

using namespace platform::sequencer;

// Finds the line that starts with `field`, colon included, and reads the number after it: "VmRSS:
// 5120 kB" gives 5120, as atol skips the blanks and stops at the unit. Gives -1 when the file
// cannot be opened or has no such line.
long StatusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) value = std::atol(line + n);
    std::fclose(f);
    return value;
}

// In the child: the load, then blocks until the first audible sample.
// Prints "ms base_kib sample_bytes".
// "none" loads the font for a song without notes: the process and the
// synthesizer with no sample data resident.
int Child(const std::string& font, const std::string& midi, const std::string& mode) {
    const bool ranged = mode != "whole";
    // Taken before the song and the font are loaded, so it is the bare process's resident size.
    const long base = StatusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    Timeline timeline;
    if (ReadMidiFile(midi, timeline) != ReadError::None) return 2;
    // A copy, because the engine takes `timeline` itself below. With "none" the synthesizer is
    // made for an empty song, yet the engine still plays the real one.
    Timeline song = mode == "none" ? Timeline{} : timeline;
    std::string error;
    auto synth = FluidSynth::Create(font, error, ranged ? &song : nullptr);
    if (!synth) return 3;
    Engine engine(std::move(timeline), *synth);
    engine.Play();
    std::vector<std::int16_t> block(2 * 512);
    double ms = -1;
    // Gives up after 10000 blocks of 512 frames (5,120,000 frames); `ms` then stays -1.
    for (int i = 0; i < 10000 && ms < 0; ++i) {
        engine.RenderS16(block.data(), 512);
        for (std::size_t k = 0; k < block.size(); ++k)
            if (block[k] > 64 || block[k] < -64) {
                // Taken once the whole block is rendered, so the figure covers reading the MIDI
                // file, creating the synthesizer and every block up to this one.
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                break;
            }
    }
    // A few seconds of the song, as a player would go on.
    for (int i = 0; i < 400; ++i) engine.RenderS16(block.data(), 512);
    // Measure parses this line with sscanf, so the order and types of the three fields must match
    // there.
    std::printf("%.2f %ld %llu\n", ms, base, static_cast<unsigned long long>(synth->RangedBytes()));
    return 0;
}

// One load's figures. The defaults of `ms`, `baseKiB` and `sampleBytes` remain when the process
// prints nothing that parses.
struct Run {
    double ms = -1;
    long peakKiB = 0;
    long baseKiB = 0;
    unsigned long long sampleBytes = 0;
};

// Runs one command in a new process, collects its standard output through a pipe and takes its
// peak memory from the kernel's accounting when reaping it.
Run Measure(const std::vector<std::string>& argv) {
    int fd[2];
    Run r;
    if (pipe(fd) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves alone the stdio buffers that fork copied
        // from the parent.
        _exit(127);
    }
    // The parent's write end must go before the read loop, or read would never see the end of the
    // output.
    close(fd[1]);
    std::string out;
    char buf[256];
    // Reads to the end before waiting, so that a child with much output cannot block on a full
    // pipe.
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fd[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child alone, where RUSAGE_CHILDREN would give the largest peak
    // of all children so far. Linux counts ru_maxrss in KiB.
    wait4(pid, &status, 0, &usage);
    r.peakKiB = usage.ru_maxrss;
    std::sscanf(out.c_str(), "%lf %ld %llu", &r.ms, &r.baseKiB, &r.sampleBytes);
    return r;
}

// Takes a copy, since it sorts. {3, 1, 2} gives 2, {4, 1, 3, 2} gives 2.5, and an empty list gives
// -1.
double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Measure starts this same program again with "--child"; that case has to be caught before the
    // arguments are read as a font and a song.
    if (argc == 5 && std::string(argv[1]) == "--child") return Child(argv[2], argv[3], argv[4]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOUNDFONT MIDI [ROUNDS]\n", argv[0]);
        return 2;
    }
    // An absolute path, so that execvp starts this very binary without a search in PATH. realpath
    // allocates the string, which is freed once copied.
    char* path = realpath("/proc/self/exe", nullptr);
    if (!path) return 1;
    const std::string exe = path;
    std::free(path);
    const std::string font = argv[1], midi = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::vector<std::pair<std::string, std::vector<std::string>>> ways = {
        {"no samples", {exe, "--child", font, midi, "none"}},
        {"ranges", {exe, "--child", font, midi, "ranged"}},
        {"whole", {exe, "--child", font, midi, "whole"}},
        {"fluidsynth whole", {"fluidsynth", "-ni", "-q", "-F", "/dev/null", font, midi}},
        {"fluidsynth on demand",
         {"fluidsynth", "-ni", "-q", "-o", "synth.dynamic-sample-loading=1", "-F", "/dev/null", font, midi}},
    };
    std::map<std::string, std::vector<Run>> runs;
    // Each round runs every way once, so that a slow change in the machine's state touches them
    // all alike.
    for (int i = 0; i < rounds; ++i)
        for (const auto& [name, args] : ways) runs[name].push_back(Measure(args));
    std::printf("%-22s %10s %12s %10s %14s\n", "load", "peak MiB", "first sound", "base MiB", "samples MiB");
    // Goes through `ways` rather than `runs`, because the map would sort the rows by name.
    for (const auto& [name, args] : ways) {
        std::vector<double> peak, ms, base, bytes;
        for (const Run& r : runs[name]) {
            peak.push_back(static_cast<double>(r.peakKiB) / 1024.0);
            ms.push_back(r.ms);
            base.push_back(static_cast<double>(r.baseKiB) / 1024.0);
            bytes.push_back(static_cast<double>(r.sampleBytes) / 1048576.0);
        }
        // Only this program's own children print a first-sound time, a base and sample bytes; the
        // fluidsynth rows have just the peak, which comes from wait4.
        const bool ours = args[1] == "--child";
        if (ours)
            std::printf("%-22s %10.1f %9.1f ms %10.1f %14.1f\n", name.c_str(), Median(peak), Median(ms), Median(base),
                        Median(bytes));
        else
            std::printf("%-22s %10.1f %12s %10s %14s\n", name.c_str(), Median(peak), "-", "-", "-");
    }
    return 0;
}
