// The suites on the fake backend that the unit tests run on: a fresh fake
// for each test, with no user at the desktop (no box is dismissed) and this
// process in its process list.
#include "contract/contract.h"
#include "fake/fake_backend.h"

namespace contract {
namespace {

// Wraps a fake backend in each kind of subject and instantiates the five suites with it. The
// fixture's SetUp calls a factory for each test, and the subject owns its fake by value, so state
// set up or changed in one test does not reach the next. The objects a subject hands out come from
// that one fake.
struct FakeWindowingSubject : WindowingSubject {
    explicit FakeWindowingSubject(bool available) {
        fake.win().available = available;
        // The box test expects no BoxClosed event while it listens, so the fake must not dismiss a
        // box by itself.
        fake.win().boxDismissAfterMs = -1;
    }
    platform::Windowing& windowing() override { return fake.win(); }
    std::string UniqueTitle(const std::string& test) override { return "Kelvorix contract " + test; }
    fake::FakeBackend fake;
};

struct FakeSequencerSubject : SequencerSubject {
    // Song() gives only a path and SongBytes() is not used here, so the length that the suite
    // expects is set by hand.
    FakeSequencerSubject() { fake.sequencer.length = kSongMs; }
    std::unique_ptr<platform::SequencerDevice> NewDevice() override { return fake.NewSequencer(); }
    std::string Song() override { return "/games/quest/music/theme.mid"; }
    // Moves the fake clock by exactly `ms` without sleeping, which is why the tolerance can be 0:
    // after Wait(500) a playing song may stand at 500 at most.
    int Wait(int ms) override {
        fake.sys().now += ms;
        return ms;
    }
    int ToleranceMs() override { return 0; }
    fake::FakeBackend fake;
};

struct FakeSlotSubject : SlotSubject {
    std::unique_ptr<platform::SlotStore> Open(const std::string& name, std::string& problem) override {
        return fake.sys().OpenPlayerSlot(name, problem);
    }
    fake::FakeBackend fake;
};

struct FakeSystemSubject : SystemSubject {
    FakeSystemSubject() {
        // The folder tests create their folders below Scratch(), so this parent is entered
        // beforehand.
        fake.sys().directories.insert("/scratch");
        // The process test needs an entry with this process's id and a name that is not empty.
        fake.sys().processes = {{1, "/sbin/init"}, {fake.sys().pid, fake.sys().executable}};
    }
    platform::System& system() override { return fake.sys(); }
    std::string Scratch() override { return "/scratch"; }
    fake::FakeBackend fake;
};

std::unique_ptr<WindowingSubject> NewWindowing() { return std::make_unique<FakeWindowingSubject>(true); }
std::unique_ptr<WindowingSubject> NewUnavailable() { return std::make_unique<FakeWindowingSubject>(false); }
std::unique_ptr<SequencerSubject> NewSequencer() { return std::make_unique<FakeSequencerSubject>(); }
std::unique_ptr<SlotSubject> NewSlot() { return std::make_unique<FakeSlotSubject>(); }
std::unique_ptr<SystemSubject> NewSystem() { return std::make_unique<FakeSystemSubject>(); }

}  // namespace

KELVORIX_CONTRACT(WindowingContract, WindowingSubject, Fake, NewWindowing);
KELVORIX_CONTRACT(UnavailableWindowingContract, WindowingSubject, Fake, NewUnavailable);
KELVORIX_CONTRACT(SequencerContract, SequencerSubject, Fake, NewSequencer);
KELVORIX_CONTRACT(SlotStoreContract, SlotSubject, Fake, NewSlot);
KELVORIX_CONTRACT(SystemContract, SystemSubject, Fake, NewSystem);

}  // namespace contract
