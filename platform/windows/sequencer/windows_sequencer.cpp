// The Windows side of the FluidSynth sequencer device: the settings of the
// environment and of kelvorix.conf beside the program, the SoundFont places
// of a Windows system (and, under Wine, those of the Linux system beneath
// it), and FluidSynth's own Windows drivers as the outputs.
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/sequencer/sequencer_device.h"
#include "platform/settings_file.h"
#include "platform/windows/parts.h"
#include "platform/windows/system/win32_files.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace platform {

// The Windows reading of a settings file: through the wide calls, refused
// when it is a folder, larger than the limit or not text.
SettingsFile SettingsFile::Load(const std::string& path) {
    HANDLE file = CreateFileW(windows_backend::Wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Parse("", path);
        const DWORD attributes = GetFileAttributesW(windows_backend::Wide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Refused(path, "is a folder, not a settings file");
        return Refused(path, "cannot be read (error " + std::to_string(error) + ")");
    }
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};
    const std::string limit = std::to_string(kSettingsFileLimit / 1024) + " KiB";
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) return Refused(path, "is not a plain file");
    if (static_cast<std::uint64_t>(size.QuadPart) > kSettingsFileLimit) return Refused(path, "is larger than " + limit);
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!text.empty() && !ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr))
        return Refused(path, "cannot be read (error " + std::to_string(GetLastError()) + ")");
    text.resize(got);
    if (text.find('\0') != std::string::npos) return Refused(path, "is not a text file");
    return Parse(text, path);
}

namespace windows_backend {

namespace {

using sequencer::AudioSetting;
using sequencer::SoundFontPlace;

// The places where Linux distributions put a General MIDI SoundFont, which a
// program under Wine reaches through the drive of the Linux root.
constexpr const char* kLinuxSoundFonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",   "/usr/share/soundfonts/default.sf2",
    "/usr/share/soundfonts/FluidR3_GM.sf2",
};

// The SoundFont shipped beside the program.
constexpr char kShippedSoundFont[] = "kelvorix.sf2";

using DosNameOf = WCHAR*(CDECL*)(LPCSTR);

// The Windows path of a Linux path under Wine (through the drive that maps
// the Linux root, Z: by default); empty outside Wine or where no drive maps it.
std::string WinePathOf(const char* linuxPath) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
    if (found == nullptr) return {};
    const auto dosName = reinterpret_cast<DosNameOf>(reinterpret_cast<void (*)()>(found));
    WCHAR* name = dosName(linuxPath);
    if (name == nullptr) return {};
    std::string path = Utf8(std::wstring(name));
    HeapFree(GetProcessHeap(), 0, name);
    // Names outside every drive come as \\?\unix\...: not a place to offer.
    if (path.rfind("\\\\?\\", 0) == 0) return {};
    return path;
}

// The environment variable's value in UTF-8, when set.
const char* EnvironmentValue(const char* name) {
    thread_local std::string value;
    const std::wstring wide = Wide(name);
    const DWORD length = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (length == 0) return nullptr;
    std::wstring text(length, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), text.data(), length);
    if (got == 0 || got >= length) return got == 0 ? "" : nullptr;
    text.resize(got);
    value = Utf8(text);
    return value.c_str();
}

bool IsAbsolute(const std::string& path) {
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) || path.rfind("\\\\", 0) == 0 ||
           path.rfind("//", 0) == 0;
}

// What a driver keeps queued until it is heard: WASAPI's shared buffer is
// four of the device's periods (10 ms on most systems), with the system's
// mixer behind it (measured under Wine on PulseAudio: the music of a copy
// that ends after 80 ms still sounds when the next one starts); DirectSound's
// and WaveOut's hold four of the synthesizer's periods of 2048 frames.
std::chrono::milliseconds DriverQueue(const std::string& driver) {
    return std::chrono::milliseconds(driver == "wasapi" ? 130 : 190);
}

std::string NoOutputText(const std::string& tried) { return "No audio output could be opened (tried " + tried + ")"; }

class WindowsSequencerSystem final : public sequencer::SequencerSystem {
public:
    explicit WindowsSequencerSystem(const Settings& settings, std::string programFolder)
        : settings_(settings), programFolder_(std::move(programFolder)) {}

    std::optional<std::string> Setting(std::string_view key) const override { return settings_.Get(key); }

    std::vector<SoundFontPlace> SoundFontPlaces() const override {
        return WindowsSoundFontPlaces(settings_, programFolder_);
    }

    Output OpenOutput(const AudioSetting& setting, std::optional<sequencer::StereoVolume>,
                      const DriverStart& startDriver, std::string& error) const override {
        Output output;
        output.driver = true;
        // Windows' outputs have no volume of the music's own: the MIDI volume is the synthesizer's gain.
        output.musicGain = true;
        if (setting.kind == AudioSetting::Kind::Default) {
            // WASAPI first; the older outputs where it cannot open (no device of that kind).
            for (const char* driver : {"wasapi", "dsound", "waveout"}) {
                output.driverQueue = DriverQueue(driver);
                if (startDriver(driver)) return output;
            }
            error = NoOutputText("wasapi, dsound, waveout");
            return output;
        }
        const std::string name = setting.kind == AudioSetting::Kind::Pulse ? "pulseaudio" : setting.value;
        if (name != "wasapi" && name != "dsound" && name != "waveout") {
            error = "The audio setting \"" + name + "\" names no output of this system (wasapi, dsound, waveout, " +
                    "file:PATH, null or mci)";
            return output;
        }
        output.driverQueue = DriverQueue(name);
        if (!startDriver(name)) error = NoOutputText(name);
        return output;
    }

private:
    const Settings& settings_;
    std::string programFolder_;
};

}  // namespace

std::vector<SoundFontPlace> WindowsSoundFontPlaces(const Settings& settings, const std::string& programFolder) {
    std::vector<SoundFontPlace> places;
    auto add = [&](std::string path, std::string origin, bool setting) {
        sequencer::AddSoundFontPlace(places, std::move(path), std::move(origin), setting);
    };
    if (auto value = settings.FromEnvironment("soundfont")) add(*value, FindSettingKey("soundfont")->variable, true);
    if (auto value = settings.file().Value("soundfont")) {
        std::string path = *value;
        if (!IsAbsolute(path)) path = FolderPart(settings.file().path()) + path;
        add(path, "soundfont in " + settings.file().path(), true);
    }
    if (!programFolder.empty()) add(programFolder + kShippedSoundFont, "", false);
    for (const char* linuxPath : kLinuxSoundFonts) add(WinePathOf(linuxPath), "", false);
    return places;
}

const Settings& WindowsSettings(const std::string& programFolder) {
    static const Settings settings = [&] {
        SettingsFile file =
            programFolder.empty() ? SettingsFile() : SettingsFile::Load(programFolder + kSettingsFileName);
        for (const std::string& warning : file.warnings()) std::fprintf(stderr, "%s\n", warning.c_str());
        std::fflush(stderr);
        return Settings(std::move(file), &EnvironmentValue);
    }();
    return settings;
}

std::unique_ptr<SequencerDevice> NewFluidSequencer(const Settings& settings, const std::string& programFolder,
                                                   const sequencer::MusicLevel* music) {
    return sequencer::NewFluidSequencer(std::make_unique<WindowsSequencerSystem>(settings, programFolder), music);
}

}  // namespace windows_backend

}  // namespace platform
