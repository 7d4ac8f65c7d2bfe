#include "platform/sequencer/soundfont_search.h"

#include "platform/sequencer/soundfont_check.h"

#include <fluidsynth.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/linux/system/program_files.h"

namespace platform::sequencer {

using linux_backend::CaseBlindPath;
using linux_backend::FindSettingKey;

const char* const kUsualSoundFonts[5] = {
    "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",   "/usr/share/soundfonts/default.sf2",
    "/usr/share/soundfonts/FluidR3_GM.sf2",
};

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Described(const SoundFontPlace& place) {
    return place.origin.empty() ? place.path : place.path + " (" + place.origin + ")";
}

}  // namespace

std::vector<SoundFontPlace> SoundFontPlaces(const Settings& settings,
                                            const std::optional<std::string>& libraryDefault) {
    std::vector<SoundFontPlace> places;
    auto add = [&](std::string path, std::string origin, bool setting) {
        if (path.empty()) return;
        for (const SoundFontPlace& p : places)
            if (p.path == path) return;
        places.push_back({std::move(path), std::move(origin), setting});
    };
    if (auto value = settings.FromEnvironment("soundfont")) add(*value, FindSettingKey("soundfont")->variable, true);
    if (auto value = settings.file().Value("soundfont")) {
        std::string path = *value;
        if (path.front() != '/') path = CaseBlindPath(FolderOf(settings.file().path()) + path);
        add(path, "soundfont in " + settings.file().path(), true);
    }
    if (libraryDefault) add(*libraryDefault, "FluidSynth's default", false);
    for (const char* usual : kUsualSoundFonts) add(usual, "", false);
    return places;
}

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
