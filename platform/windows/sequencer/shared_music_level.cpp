/*
 * Keeps a stereo level in a named section backed by the page file, which NewSharedMusicLevel maps
 * and hands to an object that owns both view and handle. Set and Get move left and right together
 * in one atomic word, so a reader in another process cannot mix two settings.
 */
#include "platform/windows/sequencer/shared_music_level.h"

#include <atomic>
#include <cstdint>

#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

// One word: bit 63 says a level was set, bits 0-31 and 32-62 hold left and
// right (each at most 0x10000).
constexpr std::uint64_t kSet = std::uint64_t{1} << 63;

class SharedMusicLevel final : public sequencer::MusicLevel {
public:
    SharedMusicLevel(HANDLE section, std::atomic<std::uint64_t>* word) : section_(section), word_(word) {}
    ~SharedMusicLevel() override {
        UnmapViewOfFile(word_);
        CloseHandle(section_);
    }

    void Set(sequencer::StereoVolume volume) override {
        // Left 0x8000 and right 0x10000 give 0x8001000000008000; the mask keeps right out of bit
        // 63.
        word_->store(kSet | (std::uint64_t{volume.right & 0x7FFFFFFFu} << 32) | volume.left);
    }
    std::optional<sequencer::StereoVolume> Get() const override {
        const std::uint64_t word = word_->load();
        // Volume 0 on both sides still carries bit 63, so silence differs from unset.
        if (!(word & kSet)) return std::nullopt;
        return sequencer::StereoVolume{static_cast<std::uint32_t>(word & 0xFFFFFFFFu),
                                       static_cast<std::uint32_t>((word >> 32) & 0x7FFFFFFFu)};
    }

private:
    HANDLE section_;
    std::atomic<std::uint64_t>* word_;
};

// A lock inside the atomic would not hold between processes.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the shared word is read and written whole");

}  // namespace

std::unique_ptr<sequencer::MusicLevel> NewSharedMusicLevel(const std::string& name) {
    const std::string full = "Local\\" + name;
    // If the name exists already, this opens that section with its present level.
    HANDLE section =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(std::uint64_t), full.c_str());
    if (section == nullptr) return std::make_unique<sequencer::MusicLevel>();
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(std::uint64_t));
    if (view == nullptr) {
        CloseHandle(section);
        return std::make_unique<sequencer::MusicLevel>();
    }
    // A new section is zero: no level set yet.
    return std::make_unique<SharedMusicLevel>(section, static_cast<std::atomic<std::uint64_t>*>(view));
}

}  // namespace platform::windows_backend
