// The suites on the Windows backend on the real system (Wine here): the
// Win32 windows, the MCI and the FluidSynth sequencers, the shared slot under names of this run
// alone, and the Win32 system.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "contract/contract.h"
#include "platform/windows/parts.h"
#include "platform/windows/system/shared_slot.h"
#include "platform/windows/win32.h"

namespace contract {
namespace {

using namespace platform::windows_backend;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// A folder of this test alone in the temporary folder, removed with what it holds.
class TempFolder {
public:
    TempFolder() {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        path_ = std::string(temp) + "kelvorix-contract-" + std::to_string(GetCurrentProcessId()) + "-" + TestName();
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Win32WindowingSubject : WindowingSubject {
    platform::Windowing& windowing() override { return *win32; }
    std::string UniqueTitle(const std::string& test) override {
        return "Kelvorix contract " + std::to_string(GetCurrentProcessId()) + " " + test;
    }
    std::unique_ptr<platform::Windowing> win32 = NewWin32Windowing();
};

std::unique_ptr<WindowingSubject> NewWindowing() {
    auto subject = std::make_unique<Win32WindowingSubject>();
    if (!subject->win32->Available()) return nullptr;
    return subject;
}

// Windows always has its desktop: there is no windowing without one to check.
std::unique_ptr<WindowingSubject> NewUnavailable() { return nullptr; }

struct MciSubject : SequencerSubject {
    MciSubject() { std::ofstream(Song(), std::ios::binary) << SongBytes(); }
    std::unique_ptr<platform::SequencerDevice> NewDevice() override { return NewMciSequencer(); }
    std::string Song() override { return folder.path() + "\\song.mid"; }
    int Wait(int ms) override {
        const ULONGLONG start = GetTickCount64();
        Sleep(static_cast<DWORD>(ms));
        return static_cast<int>(GetTickCount64() - start);
    }
    int ToleranceMs() override { return 250; }
    bool MayHaveNoOutput() override { return true; }
    TempFolder folder;
};

std::unique_ptr<SequencerSubject> NewSequencer() { return std::make_unique<MciSubject>(); }

// The test SoundFont of the Linux system beneath Wine, through its drive Z:.
std::string TestSoundFont() {
    const char* set = std::getenv("KELVORIX_TEST_SOUNDFONT");
    std::string path = set != nullptr && *set != '\0' ? set : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!path.empty() && path.front() == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    return path;
}

// The FluidSynth sequencer of the Windows build, with its settings as a
// kelvorix.conf would give them: the test SoundFont, and silence kept in
// real time as the output.
struct WindowsFluidSubject : SequencerSubject {
    WindowsFluidSubject()
        : settings(platform::SettingsFile::Parse("soundfont = " + TestSoundFont() + "\naudio = null\n",
                                                 folder.path() + "\\kelvorix.conf"),
                   [](const char*) -> const char* { return nullptr; }) {
        std::ofstream(Song(), std::ios::binary) << SongBytes();
    }
    std::unique_ptr<platform::SequencerDevice> NewDevice() override {
        return NewFluidSequencer(settings, folder.path() + "\\", nullptr);
    }
    std::string Song() override { return folder.path() + "\\song.mid"; }
    int Wait(int ms) override {
        const ULONGLONG start = GetTickCount64();
        Sleep(static_cast<DWORD>(ms));
        return static_cast<int>(GetTickCount64() - start);
    }
    int ToleranceMs() override { return 250; }
    TempFolder folder;
    platform::Settings settings;
};

std::unique_ptr<SequencerSubject> NewWindowsFluid() {
    if (!std::ifstream(TestSoundFont())) return nullptr;
    return std::make_unique<WindowsFluidSubject>();
}

struct SharedSlotSubject : SlotSubject {
    std::unique_ptr<platform::SlotStore> Open(const std::string& name, std::string& problem) override {
        return OpenSharedSlot(name, problem, prefix);
    }
    // Names of this run and test alone, so that no other run's slot is met.
    std::string prefix = "kelvorix-contract-" + std::to_string(GetCurrentProcessId()) + "-" + TestName() + "-";
};

std::unique_ptr<SlotSubject> NewSlot() { return std::make_unique<SharedSlotSubject>(); }

struct Win32SystemSubject : SystemSubject {
    platform::System& system() override { return *win32; }
    std::string Scratch() override { return folder.path(); }
    TempFolder folder;
    std::unique_ptr<platform::System> win32 = NewWin32System();
};

std::unique_ptr<SystemSubject> NewSystem() { return std::make_unique<Win32SystemSubject>(); }

}  // namespace

KELVORIX_CONTRACT(WindowingContract, WindowingSubject, Win32, NewWindowing);
KELVORIX_CONTRACT(UnavailableWindowingContract, WindowingSubject, Win32, NewUnavailable);
KELVORIX_CONTRACT(SequencerContract, SequencerSubject, Mci, NewSequencer);
KELVORIX_CONTRACT(SequencerContract, SequencerSubject, WindowsFluid, NewWindowsFluid);
KELVORIX_CONTRACT(SlotStoreContract, SlotSubject, SharedSlot, NewSlot);
KELVORIX_CONTRACT(SystemContract, SystemSubject, Win32, NewSystem);

}  // namespace contract
