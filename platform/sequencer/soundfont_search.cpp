#include "platform/sequencer/soundfont_search.h"

#include "platform/sequencer/soundfont_check.h"

#include <fluidsynth.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace platform::sequencer {

namespace {

std::string Described(const SoundFontPlace& place) {
    return place.origin.empty() ? place.path : place.path + " (" + place.origin + ")";
}

}  // namespace

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

SoundFontChoice ChooseSoundFont(const std::vector<SoundFontPlace>& places, const ExistsTest& exists,
                                const FaultTest& fault) {
    SoundFontChoice choice;
    for (const SoundFontPlace& place : places) {
        if (exists(place.path)) {
            std::string why = fault(place.path);
            if (why.empty()) {
                choice.path = place.path;
                return choice;
            }
            choice.refused.emplace_back(place, std::move(why));
            continue;
        }
        if (place.setting) choice.skipped.push_back(place);
    }
    if (!choice.refused.empty()) {
        const auto& [place, why] = choice.refused.front();
        choice.error = "The SoundFont " + place.path + " could not be loaded: " + why;
        return choice;
    }
    std::string tried;
    for (const SoundFontPlace& place : places) tried += (tried.empty() ? "" : ", ") + Described(place);
    choice.error = "No SoundFont was found (tried " + tried +
                   "): set KELVORIX_SOUNDFONT, or soundfont in kelvorix.conf beside the program, "
                   "to a General MIDI SoundFont";
    return choice;
}

std::optional<std::string> LibraryDefaultSoundFont() {
    fluid_settings_t* settings = new_fluid_settings();
    if (settings == nullptr) return std::nullopt;
    std::optional<std::string> path;
    char* value = nullptr;
    if (fluid_settings_getstr_default(settings, "synth.default-soundfont", &value) == FLUID_OK && value != nullptr &&
        *value != '\0')
        path = value;
    delete_fluid_settings(settings);
    return path;
}

std::string SoundFontFault(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::string("it cannot be found (") + std::strerror(errno) + ")";
    if (S_ISDIR(info.st_mode)) return "it is a folder";
    if (!S_ISREG(info.st_mode)) return "it is not a plain file";
    if (info.st_size == 0) return "it is empty";
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::string("it cannot be read (") + std::strerror(errno) + ")";
    const ReadAt read = [&](std::uint64_t offset, void* out, std::size_t length) {
        file.clear();
        return static_cast<bool>(file.seekg(static_cast<std::streamoff>(offset))) &&
               static_cast<bool>(file.read(static_cast<char*>(out), static_cast<std::streamsize>(length)));
    };
    return SoundFontLayoutFault(read, static_cast<std::uint64_t>(info.st_size));
}

}  // namespace platform::sequencer
