/*
 * Builds the ordered list of SoundFont candidates, from the user's own settings down to the usual
 * paths. It only gathers names and does not test whether a file exists at them.
 */
#include "platform/linux/sequencer/soundfont_places.h"

#include "platform/linux/system/program_files.h"

namespace platform::linux_backend {

using sequencer::SoundFontPlace;

const char* const kUsualSoundFonts[5] = {
    "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",   "/usr/share/soundfonts/default.sf2",
    "/usr/share/soundfonts/FluidR3_GM.sf2",
};

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // The slash is kept, so a file name can be appended directly; a bare name gives empty text.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::vector<SoundFontPlace> SoundFontPlaces(const Settings& settings,
                                            const std::optional<std::string>& libraryDefault) {
    std::vector<SoundFontPlace> places;
    auto add = [&](std::string path, std::string origin, bool setting) {
        sequencer::AddSoundFontPlace(places, std::move(path), std::move(origin), setting);
    };
    if (auto value = settings.FromEnvironment("soundfont")) add(*value, FindSettingKey("soundfont")->variable, true);
    if (auto value = settings.file().Value("soundfont")) {
        std::string path = *value;
        // With the settings file /opt/game/kelvorix.conf, gm.sf2 becomes /opt/game/gm.sf2 before
        // the letter case is matched. A relative path from the environment is passed on unchanged.
        if (path.front() != '/') path = CaseBlindPath(FolderOf(settings.file().path()) + path);
        add(path, "soundfont in " + settings.file().path(), true);
    }
    if (libraryDefault) add(*libraryDefault, "FluidSynth's default", false);
    for (const char* usual : kUsualSoundFonts) add(usual, "", false);
    return places;
}

}  // namespace platform::linux_backend
