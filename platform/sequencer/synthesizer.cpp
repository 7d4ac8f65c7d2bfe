#include "platform/sequencer/synthesizer.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>

#include "platform/sequencer/file_access.h"
#include "platform/sequencer/sample_ranges.h"

namespace platform::sequencer {

namespace {

// The device reports its own failures; the library's messages would only
// clutter the standard error stream.
void QuietLibraryLog() {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
}

// A readable plain file that begins as a SoundFont (or DLS) does; anything
// else is refused before the library's loaders see it.
bool LooksLikeSoundFont(const std::string& path) {
    if (LookAt(path).kind != PathStatus::Kind::File) return false;
    std::FILE* f = OpenForReading(path);
    if (f == nullptr) return false;
    char head[12] = {};
    const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
    std::fclose(f);
    if (!read) return false;
    return std::memcmp(head, "RIFF", 4) == 0 &&
           (std::memcmp(head + 8, "sfbk", 4) == 0 || std::memcmp(head + 8, "DLS ", 4) == 0);
}

// The system's reason why a file cannot be opened, as " (reason)"; empty
// when it can.
std::string OpenFailure(const std::string& path) {
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) return std::string(" (") + std::strerror(errno) + ")";
    std::fclose(file);
    return {};
}

#ifndef _WIN32
// The library's loader leaves some of its allocations unchecked: under an
// address-space limit (ulimit -v) that leaves too little room, a load may
// crash rather than fail. With such a limit, the room is looked for first:
// the sample data the load reads (the song's ranges, when loaded on demand;
// else the whole sample data, which the file's size bounds), and 32 MB for
// the library's tables (FluidR3_GM's take 10 MB).
bool RoomToLoad(const std::string& soundFont, const std::optional<SampleRanges>& ranges) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    const std::uint64_t sampleBytes = ranges ? ranges->TotalBytes() : LookAt(soundFont).size;
    const std::uint64_t room = sampleBytes + (std::uint64_t{32} << 20);
    if (room > SIZE_MAX) return false;
    void* taken =
        ::mmap(nullptr, static_cast<std::size_t>(room), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (taken == MAP_FAILED) return false;
    ::munmap(taken, static_cast<std::size_t>(room));
    return true;
}

// Loading only the sample data a song uses. The library keeps the whole
// sample data of a font in one buffer and reads it from the file in one
// read; the file callbacks below fill only the ranges the song can reach, so
// that the rest of that buffer is never touched and never becomes resident.
// The callbacks carry no pointer of ours: the synthesizer that loads
// registers its ranges for the duration of its one load call, on the thread
// that makes it, and the open callback takes them for the file they were
// registered for.
struct RangedLoad {
    const std::string* path = nullptr;
    const SampleRanges* ranges = nullptr;
    bool sampleDataRead = false;
};

RangedLoad*& CurrentLoad() {
    thread_local RangedLoad* load = nullptr;
    return load;
}

struct RangedFile {
    std::FILE* file = nullptr;
    RangedLoad* load = nullptr;
};

void* OpenFont(const char* filename) {
    std::FILE* f = OpenForReading(filename);
    if (!f) return nullptr;
    RangedLoad* load = CurrentLoad();
    return new RangedFile{f, load && *load->path == filename ? load : nullptr};
}

// The part of the sample buffer no range fills reads as zeros (the library
// scans every sample's loop once as it loads): its whole pages are replaced
// by fresh zero pages, which cost no memory until written; the bytes of the
// pages at its edges are cleared.
void ZeroUntouched(char* begin, char* end) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(begin), e = reinterpret_cast<std::uintptr_t>(end);
    const std::uintptr_t first = (b + page - 1) / page * page, last = e / page * page;
    if (first < last && ::mmap(reinterpret_cast<void*>(first), last - first, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        std::memset(begin, 0, first - b);
        std::memset(reinterpret_cast<char*>(last), 0, e - last);
        return;
    }
    std::memset(begin, 0, static_cast<std::size_t>(end - begin));
}

int ReadFont(void* buf, fluid_long_long_t count, void* handle) {
    auto* h = static_cast<RangedFile*>(handle);
    if (count < 0) return FLUID_FAILED;
    const auto size = static_cast<std::uint64_t>(count);
    const std::int64_t at = TellFile(h->file);
    if (at < 0) return FLUID_FAILED;
    const SampleRanges* r = h->load ? h->load->ranges : nullptr;
    // The sample data is known by where the read starts: the library reads
    // a little past its end.
    if (!r || static_cast<std::uint64_t>(at) != r->dataOffset || size < r->dataBytes)
        return std::fread(buf, 1, size, h->file) == size ? FLUID_OK : FLUID_FAILED;
    auto* into = static_cast<char*>(buf);
    std::uint64_t filled = 0;
    for (const auto& [begin, end] : r->bytes) {
        if (begin > filled) ZeroUntouched(into + filled, into + begin);
        if (!SeekFile(h->file, static_cast<std::int64_t>(r->dataOffset + begin), SEEK_SET) ||
            std::fread(into + begin, 1, end - begin, h->file) != end - begin)
            return FLUID_FAILED;
        filled = end;
    }
    if (r->dataBytes > filled) ZeroUntouched(into + filled, into + r->dataBytes);
    const std::uint64_t rest = size - r->dataBytes;
    if (!SeekFile(h->file, static_cast<std::int64_t>(r->dataOffset + r->dataBytes), SEEK_SET) ||
        std::fread(into + r->dataBytes, 1, rest, h->file) != rest)
        return FLUID_FAILED;
    h->load->sampleDataRead = true;
    return FLUID_OK;
}

int SeekFont(void* handle, fluid_long_long_t offset, int origin) {
    return SeekFile(static_cast<RangedFile*>(handle)->file, offset, origin) ? FLUID_OK : FLUID_FAILED;
}

int CloseFont(void* handle) {
    auto* h = static_cast<RangedFile*>(handle);
    const int rc = std::fclose(h->file) == 0 ? FLUID_OK : FLUID_FAILED;
    delete h;
    return rc;
}

fluid_long_long_t TellFont(void* handle) { return TellFile(static_cast<RangedFile*>(handle)->file); }
#endif

// Builds of the library made with OpenMP load a SoundFont in a parallel
// region, whose team the runtime keeps: a worker per core, each spinning
// between regions (the most CPU a playing copy spent), with its own stack and
// memory arena. One synthesizer gains nothing from them, so the calling
// thread's regions run on that thread alone. The runtime reads its
// environment before main; its own call, looked up in the runtime the library
// brought in, holds where an environment variable no longer can.
void HoldLibraryThreadsToOne() {
#ifndef _WIN32  // the Windows build of the library has no OpenMP
    using SetNumThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetNumThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
#endif
}

// Later releases keep the samples of a pinned preset loaded; absent from
// the headers of older ones, so it is looked up when there.
using PinPreset = int (*)(fluid_synth_t*, int, int, int);

PinPreset FindPinPreset() {
#ifdef _WIN32
    HMODULE library = GetModuleHandleW(L"libfluidsynth-3.dll");
    FARPROC found = library != nullptr ? GetProcAddress(library, "fluid_synth_pin_preset") : nullptr;
    return reinterpret_cast<PinPreset>(reinterpret_cast<void (*)()>(found));
#else
    return reinterpret_cast<PinPreset>(::dlsym(RTLD_DEFAULT, "fluid_synth_pin_preset"));
#endif
}

}  // namespace

bool SoundsTheSameWithSamplesOnDemand(int major, int minor, int micro) {
    return std::tuple{major, minor, micro} >= std::tuple{2, 4, 4};
}

bool LoadSamplesOnDemand() {
    int major = 0, minor = 0, micro = 0;
    fluid_version(&major, &minor, &micro);
    return SoundsTheSameWithSamplesOnDemand(major, minor, micro);
}

std::unique_ptr<FluidSynth> FluidSynth::Create(const std::string& soundFont, std::string& error, const Timeline* song) {
    QuietLibraryLog();
    HoldLibraryThreadsToOne();
    std::unique_ptr<FluidSynth> s(new FluidSynth());
    s->settings_ = new_fluid_settings();
    if (!s->settings_) {
        error = "The synthesizer could not be started";
        return nullptr;
    }
    fluid_settings_setnum(s->settings_, "synth.sample-rate", kSampleRate);
    // Only one thread at a time ever calls the synthesizer.
    fluid_settings_setint(s->settings_, "synth.threadsafe-api", 0);
    // Locking would touch every page of the sample data.
    fluid_settings_setint(s->settings_, "synth.lock-memory", 0);
    const bool onDemand = LoadSamplesOnDemand();
    fluid_settings_setint(s->settings_, "synth.dynamic-sample-loading", onDemand ? 1 : 0);
    // Background music needs no low latency: large periods keep the CPU quiet
    // (used by FluidSynth's own audio drivers).
    fluid_settings_setint(s->settings_, "audio.period-size", 2048);
    fluid_settings_setint(s->settings_, "audio.periods", 4);
    s->synth_ = new_fluid_synth(s->settings_);
    if (!s->synth_) {
        error = "The synthesizer could not be started";
        return nullptr;
    }
    if (!LooksLikeSoundFont(soundFont)) {
        error = "The SoundFont " + soundFont + " could not be loaded" + OpenFailure(soundFont);
        return nullptr;
    }
    std::optional<SampleRanges> ranges;
    int id = FLUID_FAILED;
    if (song && onDemand) ranges = FindSampleRanges(soundFont, *song);
#ifndef _WIN32
    if (!RoomToLoad(soundFont, ranges)) {
        error = "The SoundFont " + soundFont + " could not be loaded (" + std::strerror(ENOMEM) + ")";
        return nullptr;
    }
    if (song && !onDemand) {
        // The library shares the sample data of loads of one file name while
        // they live: loaded under a name of its own (a descriptor kept open
        // while the synthesizer lives), the font never shares another load's
        // ranges, nor gives its own to a whole load.
        s->fontFd_ = ::open(soundFont.c_str(), O_RDONLY | O_CLOEXEC);
        const std::string name = s->fontFd_ >= 0 ? "/proc/self/fd/" + std::to_string(s->fontFd_) : std::string();
        if (!name.empty()) ranges = FindSampleRanges(name, *song);
        fluid_sfloader_t* loader = ranges ? new_fluid_defsfloader(s->settings_) : nullptr;
        if (loader &&
            fluid_sfloader_set_callbacks(loader, OpenFont, ReadFont, SeekFont, TellFont, CloseFont) == FLUID_OK) {
            fluid_synth_add_sfloader(s->synth_, loader);  // tried first; the synthesizer owns it
            RangedLoad load{&name, &*ranges};
            CurrentLoad() = &load;
            id = fluid_synth_sfload(s->synth_, name.c_str(), 1);
            CurrentLoad() = nullptr;
            // Without the read, the sample data came from another load, which
            // may lack the song's ranges: the font is loaded whole instead.
            if (id != FLUID_FAILED && !load.sampleDataRead) {
                fluid_synth_sfunload(s->synth_, id, 1);
                id = FLUID_FAILED;
            }
            if (id != FLUID_FAILED) s->rangedBytes_ = ranges->TotalBytes();
        } else if (loader) {
            delete_fluid_sfloader(loader);
        }
    }
#endif
    if (id == FLUID_FAILED) {
        s->rangedBytes_ = 0;
        id = fluid_synth_sfload(s->synth_, soundFont.c_str(), 1);
    }
    if (id == FLUID_FAILED) {
        error = "The SoundFont " + soundFont + " could not be loaded" + OpenFailure(soundFont);
        return nullptr;
    }
    if (ranges && onDemand) {
        if (auto pin = FindPinPreset())
            for (const auto& [bank, program] : ranges->presets) pin(s->synth_, id, bank, program);
    }
#ifdef __GLIBC__
    // What reading the font left over goes back to the system.
    ::malloc_trim(0);
#endif
    return s;
}

FluidSynth::~FluidSynth() {
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
    if (fontFd_ >= 0) ::close(fontFd_);
}

void FluidSynth::Reset() {
    fluid_synth_system_reset(synth_);
    quietFrames_ = 0;
}

void FluidSynth::Send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int ch = status & 0x0F;
    switch (status & 0xF0) {
        case 0x80: fluid_synth_noteoff(synth_, ch, d1); break;
        case 0x90: fluid_synth_noteon(synth_, ch, d1, d2); break;  // velocity 0 is a note off
        case 0xA0: fluid_synth_key_pressure(synth_, ch, d1, d2); break;
        case 0xB0: fluid_synth_cc(synth_, ch, d1, d2); break;
        case 0xC0: fluid_synth_program_change(synth_, ch, d1); break;
        case 0xD0: fluid_synth_channel_pressure(synth_, ch, d1); break;
        case 0xE0: fluid_synth_pitch_bend(synth_, ch, d1 | (d2 << 7)); break;
        default: break;
    }
}

void FluidSynth::Sysex(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > INT_MAX) return;
    fluid_synth_sysex(synth_, reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr, nullptr,
                      0);
}

void FluidSynth::AllNotesOff() {
    // A note off under a held sustain or sostenuto pedal only marks the note
    // sustained: the pedals go up first, so that every note ends.
    constexpr int kSustain = 64, kSostenuto = 66;
    const int channels = fluid_synth_count_midi_channels(synth_);
    for (int ch = 0; ch < channels; ++ch) {
        fluid_synth_cc(synth_, ch, kSustain, 0);
        fluid_synth_cc(synth_, ch, kSostenuto, 0);
    }
    fluid_synth_all_notes_off(synth_, -1);
}

// What the effects (reverb, chorus) ring after the last voice has ended dies
// away slowly and never quite reaches zero; once it has stayed below half of
// a 16-bit step for longer than the effects' delays (so that none of them
// still holds more), it is gone for good: the synthesizer is then left idle
// until a voice sounds again.
namespace {
constexpr float kS16Scale = 32766.0f;  // the library's own for 16-bit output
constexpr float kFloor = 0.5f / kS16Scale;
constexpr long long kQuietAfterFrames = 8192;  // about 190 ms

std::int16_t ToS16(float value) {
    return static_cast<std::int16_t>(std::clamp(std::lround(value * kS16Scale), -32768L, 32767L));
}
}  // namespace

bool FluidSynth::Quiet() const { return quietFrames_ >= kQuietAfterFrames; }

void FluidSynth::Measure(float loudest, int frames) { quietFrames_ = loudest < kFloor ? quietFrames_ + frames : 0; }

void FluidSynth::RenderS16(std::int16_t* interleaved, int frames) {
    if (fluid_synth_get_active_voice_count(synth_) > 0) {
        quietFrames_ = 0;
        fluid_synth_write_s16(synth_, frames, interleaved, 0, 2, interleaved, 1, 2);
        return;
    }
    if (Quiet()) {
        std::fill(interleaved, interleaved + 2 * static_cast<std::ptrdiff_t>(frames), std::int16_t{0});
        return;
    }
    // The tail is rendered as floats, to be measured, and rounded to 16 bits.
    tail_.resize(2 * static_cast<std::size_t>(frames));
    float* left = tail_.data();
    float* right = left + frames;
    fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
    float loudest = 0;
    for (int i = 0; i < frames; ++i) {
        loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        interleaved[2 * i] = ToS16(left[i]);
        interleaved[2 * i + 1] = ToS16(right[i]);
    }
    Measure(loudest, frames);
}

void FluidSynth::RenderFloat(float* left, float* right, int frames) {
    const bool voices = fluid_synth_get_active_voice_count(synth_) > 0;
    if (!voices && Quiet()) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
    if (voices) {
        quietFrames_ = 0;
        return;
    }
    float loudest = 0;
    for (int i = 0; i < frames; ++i) loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
    Measure(loudest, frames);
}

}  // namespace platform::sequencer
