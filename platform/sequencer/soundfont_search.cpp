/*
 * Picks the SoundFont to load from an ordered list of candidate paths and words the reason when
 * none will do. Places are added in order of preference, then ChooseSoundFont walks them with two
 * tests handed to it, by default PathExists and SoundFontFault. The latter rules out what is no
 * plain file with content, then runs the layout check over the open file under the rules of the
 * running library's release. No state is kept between calls.
 */
#include "platform/sequencer/soundfont_search.h"

#include "platform/sequencer/soundfont_check.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/sequencer/file_access.h"

namespace platform::sequencer {

namespace {

std::string Described(const SoundFontPlace& place) {
    return place.origin.empty() ? place.path : place.path + " (" + place.origin + ")";
}

}  // namespace

// A folder counts as existing too, so it ends up among the refused places with a reason, not among
// the skipped ones.
bool PathExists(const std::string& path) { return LookAt(path).kind != PathStatus::Kind::Missing; }

void AddSoundFontPlace(std::vector<SoundFontPlace>& places, std::string path, std::string origin, bool setting) {
    if (path.empty()) return;
    // Paths are compared as text, and the earlier entry keeps its rank, origin and setting flag.
    for (const SoundFontPlace& p : places)
        if (p.path == path) return;
    places.push_back({std::move(path), std::move(origin), setting});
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
    // A file that is there but refused outweighs missing ones: with A missing and B and C refused,
    // the error names B alone.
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
    // Deleted only after the copy into path, since value points to text the settings own.
    delete_fluid_settings(settings);
    return path;
}

LoaderVersion RunningLoaderVersion() {
    LoaderVersion version;
    fluid_version(&version.major, &version.minor, &version.micro);
    return version;
}

std::string SoundFontFault(const std::string& path) {
    const PathStatus info = LookAt(path);
    if (info.kind == PathStatus::Kind::Missing)
        return std::string("it cannot be found (") + std::strerror(info.error) + ")";
    if (info.kind == PathStatus::Kind::Folder) return "it is a folder";
    if (info.kind != PathStatus::Kind::File) return "it is not a plain file";
    if (info.size == 0) return "it is empty";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path), &std::fclose);
    if (!file) return std::string("it cannot be read (") + std::strerror(errno) + ")";
    // The check asks for bytes by absolute offset, so each read seeks anew; a short read counts as
    // failure.
    const ReadAt read = [&](std::uint64_t offset, void* out, std::size_t length) {
        return SeekFile(file.get(), static_cast<std::int64_t>(offset), SEEK_SET) &&
               std::fread(out, 1, length, file.get()) == length;
    };
    return SoundFontLayoutFault(read, info.size, RunningLoaderVersion());
}

}  // namespace platform::sequencer
