// The suites on the Linux backend: X11 on a private Xvfb with openbox, the
// FluidSynth sequencer playing silence in real time, the slot file in a
// temporary folder, and the POSIX system.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "contract/contract.h"
#include "platform/linux/parts.h"
#include "platform/linux/system/slot_file.h"
#include "support/test_support.h"
#include "tests/x11/x_session.h"

namespace contract {
namespace {

using namespace platform::linux_backend;
using test_support::ScopedEnv;
using test_support::TempFolder;

// Builds each subject around real Linux resources and instantiates the five suites with it. A
// factory that returns null makes the fixture's SetUp skip the test, so a machine without the X
// programs or the sound font passes over those suites. Environment variables and temporary folders
// belong to the subject and are set up before the suite can ask for anything.
struct X11Subject : WindowingSubject {
    // The windowing goes before the server it connects to.
    X11Subject(std::unique_ptr<kelvorix_test::XSession> server, const std::string& display)
        : session(std::move(server)), env("DISPLAY", display), x11(NewX11Windowing()) {}
    platform::Windowing& windowing() override { return *x11; }
    std::string UniqueTitle(const std::string& test) override {
        return "Kelvorix contract " + std::to_string(::getpid()) + " " + test;
    }
    // The order of these members matters: they are built from the top and destroyed from the
    // bottom. DISPLAY is therefore set before NewX11Windowing() runs, and the windowing is gone
    // before its server.
    std::unique_ptr<kelvorix_test::XSession> session;
    ScopedEnv env;
    std::unique_ptr<platform::Windowing> x11;
};

std::unique_ptr<WindowingSubject> NewWindowing() {
    if (!kelvorix_test::HaveProgram("Xvfb") || !kelvorix_test::HaveProgram("openbox")) return nullptr;
    auto session = std::make_unique<kelvorix_test::XSession>();
    std::string error;
    if (!session->Start(true, error)) {
        // A server that is installed but does not start counts as a failure: this records it
        // before the null return makes SetUp skip.
        ADD_FAILURE() << error;
        return nullptr;
    }
    // Taken while `session` still owns the server; the next line moves it away.
    const std::string display = session->display();
    return std::make_unique<X11Subject>(std::move(session), display);
}

// A display that no server answers.
std::unique_ptr<WindowingSubject> NewUnavailable() { return std::make_unique<X11Subject>(nullptr, ":987"); }

// Sleeps at least `ms`; gives the milliseconds that passed.
int Sleep(int ms) {
    // A steady clock keeps changes of the wall clock out of the result. The suite bounds the
    // position by the time measured, such as 530 for a requested 500.
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::string TestSoundFont() {
    const char* set = std::getenv("KELVORIX_TEST_SOUNDFONT");
    // A variable that is unset and one that is empty both give the default path.
    return set != nullptr && *set != '\0' ? set : "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

struct FluidSubject : SequencerSubject {
    FluidSubject() : soundFont("KELVORIX_SOUNDFONT", TestSoundFont()), audio("KELVORIX_AUDIO", "null") {
        // The temporary stream closes at the end of this statement, so the song is written out
        // before a device opens it.
        std::ofstream(folder.path() + "/song.mid", std::ios::binary) << SongBytes();
    }
    std::unique_ptr<platform::SequencerDevice> NewDevice() override { return NewFluidSequencer(); }
    std::string Song() override { return folder.path() + "/song.mid"; }
    int Wait(int ms) override { return Sleep(ms); }
    // The device and the sleep keep separate time: after a Wait(500) that took 510 ms, a position
    // up to 510 + 250 = 760 passes.
    int ToleranceMs() override { return 250; }
    TempFolder folder;
    ScopedEnv soundFont, audio;
};

std::unique_ptr<SequencerSubject> NewSequencer() {
    // The stream tests false when the font cannot be opened, and the suite is then skipped.
    if (!std::ifstream(TestSoundFont())) return nullptr;
    return std::make_unique<FluidSubject>();
}

struct SlotFileSubject : SlotSubject {
    std::unique_ptr<platform::SlotStore> Open(const std::string& name, std::string& problem) override {
        // Every store of this subject gets the same folder, so two stores of one name meet in one
        // slot, while another test has a folder of its own.
        SlotFolder slots;
        slots.base = folder.path();
        slots.path = folder.path() + "/kelvorix";
        slots.baseMustBeOwn = true;
        return OpenSlotFile(slots, name, problem);
    }
    TempFolder folder;
};

std::unique_ptr<SlotSubject> NewSlot() { return std::make_unique<SlotFileSubject>(); }

struct PosixSubject : SystemSubject {
    PosixSubject() {
        // A writable array, because argv holds char* and a string literal does not convert to
        // that. Both arrays last only until the constructor returns.
        char name[] = "kelvorix_contract_tests";
        char* argv[] = {name, nullptr};
        posix = NewPosixSystem(1, argv);
    }
    platform::System& system() override { return *posix; }
    std::string Scratch() override { return folder.path(); }
    TempFolder folder;
    std::unique_ptr<platform::System> posix;
};

std::unique_ptr<SystemSubject> NewSystem() { return std::make_unique<PosixSubject>(); }

}  // namespace

KELVORIX_CONTRACT(WindowingContract, WindowingSubject, X11, NewWindowing);
KELVORIX_CONTRACT(UnavailableWindowingContract, WindowingSubject, X11, NewUnavailable);
KELVORIX_CONTRACT(SequencerContract, SequencerSubject, Fluid, NewSequencer);
KELVORIX_CONTRACT(SlotStoreContract, SlotSubject, SlotFile, NewSlot);
KELVORIX_CONTRACT(SystemContract, SystemSubject, Posix, NewSystem);

}  // namespace contract
