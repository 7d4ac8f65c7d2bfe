// A host layout on the fake backend: the host quest.exe in /games/quest, the
// program and theme.mid in /games/quest/music, which is the working folder.
#pragma once

#include <gtest/gtest.h>

#include "fake/fake_backend.h"

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() {
        sys().executable = "/games/quest/music/kelvorix";
        sys().cwd = "/games/quest/music";
        sys().folders[".."] = {"quest.exe"};
        sys().files = {"/games/quest/music/theme.mid"};
        sys().pid = 1000;
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
        platform::InstallBackend(&fb);
    }
    ~ProgramTest() override { platform::InstallBackend(nullptr); }

    void WithoutHost() { sys().processes = {{1, "systemd"}, {1000, "kelvorix"}}; }
    // Ends the host's process at the given virtual time.
    void HostEndsAt(std::int64_t ms) {
        sys().onProcessLook = [this, ms] {
            if (sys().now >= ms) WithoutHost();
        };
    }

    fake::FakeSystem& sys() { return fb.sys(); }
    fake::FakeWindowing& win() { return fb.win(); }
    int Run(const std::vector<std::string>& arguments) { return fb.Run(arguments); }

    fake::FakeBackend fb;
};
