// One behaviour suite for every implementation of a seam of platform/backend.h.
//
// Each suite is written once, against the seam alone, and takes the thing it
// checks from a factory; each test binary instantiates the suites with its
// own backend (the fake's, the Linux one, the Windows one), so that every
// backend, and the fake that the unit tests trust, keeps the same contract.
// A subject owns whatever its backend needs around it (a private X server, a
// temporary folder) and gives the suite what the seam cannot: where to put
// files, how time passes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/backend.h"

namespace contract {

// ---------------------------------------------------------------- windowing

struct WindowingSubject {
    virtual ~WindowingSubject() = default;
    virtual platform::Windowing& windowing() = 0;
    // A title no other run and no other test uses.
    virtual std::string UniqueTitle(const std::string& test) = 0;
};

// ---------------------------------------------------------------- sequencer

// Length of the song of Song(): one held note.
inline constexpr std::int32_t kSongMs = 2000;

// A Standard MIDI File of one note held for kSongMs (500 ticks a quarter at
// the default 120 beats a minute: one tick is one millisecond).
std::string SongBytes();

struct SequencerSubject {
    virtual ~SequencerSubject() = default;
    virtual std::unique_ptr<platform::SequencerDevice> NewDevice() = 0;
    // A file holding SongBytes().
    virtual std::string Song() = 0;
    // Lets at least `ms` of the device's time pass; gives how much passed (a
    // loaded machine may sleep longer than asked).
    virtual int Wait(int ms) = 0;
    // True where the device may have no output to play to (the MCI sequencer
    // under Wine): a playing case whose position does not move is then skipped.
    virtual bool MayHaveNoOutput() { return false; }
    // How far a position may stray from the time that passed (the device's
    // clock against the waiting one, and its unit).
    virtual int ToleranceMs() = 0;
};

// ---------------------------------------------------------------- slot store

struct SlotSubject {
    virtual ~SlotSubject() = default;
    // A store of the slot `name`; every store of one subject and one name is
    // the same slot, as copies of the program see it.
    virtual std::unique_ptr<platform::SlotStore> Open(const std::string& name, std::string& problem) = 0;
};

// ---------------------------------------------------------------- system

struct SystemSubject {
    virtual ~SystemSubject() = default;
    virtual platform::System& system() = 0;
    // A full path of an empty folder of this test's own.
    virtual std::string Scratch() = 0;
};

// A factory with a name for the test's output.
template <typename Subject>
struct Factory {
    std::string name;
    std::function<std::unique_ptr<Subject>()> make;
};

template <typename Subject>
void PrintTo(const Factory<Subject>& factory, std::ostream* out) {
    *out << factory.name;
}

template <typename Subject>
class Contract : public ::testing::TestWithParam<Factory<Subject>> {
protected:
    void SetUp() override {
        subject_ = this->GetParam().make();
        if (!subject_) GTEST_SKIP() << "no " << this->GetParam().name << " subject can be made here";
    }
    Subject& subject() { return *subject_; }

private:
    std::unique_ptr<Subject> subject_;
};

class WindowingContract : public Contract<WindowingSubject> {};
// A windowing that has no display to use.
class UnavailableWindowingContract : public Contract<WindowingSubject> {};
class SequencerContract : public Contract<SequencerSubject> {};
class SlotStoreContract : public Contract<SlotSubject> {};
class SystemContract : public Contract<SystemSubject> {};

// The factory's name as the test's name.
struct FactoryName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

}  // namespace contract

// Instantiates one suite with one factory in a test binary.
#define KELVORIX_CONTRACT(suite, subjectType, factoryName, makeFunction)                             \
    INSTANTIATE_TEST_SUITE_P(                                                                        \
        factoryName, suite,                                                                          \
        ::testing::Values(::contract::Factory<::contract::subjectType>{#factoryName, makeFunction}), \
        ::contract::FactoryName())
