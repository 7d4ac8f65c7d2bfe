/*
 * Derives a slot name from an executable's file name, and passes slot opening and process start
 * times on to the current backend. PlayerSlotName lowers the case, drops the extension, escapes
 * and only then shortens, so spellings that differ only in ASCII case share a slot.
 */
#include "platform/slot_store.h"

#include "platform/text.h"

namespace platform {

namespace {

// File names stay well within the 255 bytes that systems allow.
constexpr std::size_t kLongestName = 120;
std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::string PlayerSlotName(const std::string& executableFileName) {
    static const char digits[] = "0123456789abcdef";
    std::string lower = LowerCase(executableFileName);
    constexpr std::size_t kExtension = 4;  // ".exe"
    // The strict comparison keeps a name that is just ".exe" from becoming empty.
    if (lower.size() > kExtension && lower.compare(lower.size() - kExtension, kExtension, ".exe") == 0) {
        lower.resize(lower.size() - kExtension);
    }
    std::string name;
    for (const char c : lower) {
        const auto byte = static_cast<unsigned char>(c);
        // An underscore is itself escaped, as `_5f`, so that it cannot be mistaken for the start
        // of an escape; a leading dot becomes `_2e`. `My Game.exe` gives `my_20game`.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || (c == '.' && !name.empty());
        if (plain) {
            name += c;
        } else {
            name += '_';
            name += digits[byte >> 4];
            name += digits[byte & 15];
        }
    }
    if (name.size() > kLongestName) {
        std::string hash;
        // The hash covers the whole lowered name, not the cut one; 103 characters, a hyphen and 16
        // digits make exactly 120.
        for (std::uint64_t h = Fnv1a(lower), i = 0; i < 16; ++i, h >>= 4) hash += digits[h & 15];
        name = name.substr(0, kLongestName - 17) + "-" + hash;
    }
    return name;
}

std::unique_ptr<SlotStore> OpenSlotStore(const std::string& executableFileName, std::string& problem) {
    return CurrentBackend().system().OpenPlayerSlot(PlayerSlotName(executableFileName), problem);
}

bool ProcessStartTime(std::uint32_t processId, std::uint64_t& startTime) {
    return CurrentBackend().system().ProcessStartTime(processId, startTime);
}

}  // namespace platform
