// The watch of a kept host through its process handle: the image's long name
// is looked up once, each later look only asks whether the process runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows/system/toolhelp_snapshot.h"
#include "platform/windows/win32.h"

namespace {

using platform::windows_backend::LongImageName;
using platform::windows_backend::WatchProcessHandle;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

TEST(ProcessHandleWatch, TheImageNameIsLookedUpOnceWhileTheProcessRuns) {
    // The second round's lookup gives an empty name, and the watch must still report the right one
    // from elsewhere.
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named through the handle" : "named by the snapshot");
        int lookups = 0;
        auto watch = WatchProcessHandle(GetCurrentProcessId(), [&](void* process) {
            ++lookups;
            return named ? LongImageName(process) : std::wstring();
        });
        ASSERT_NE(watch, nullptr);
        for (int tick = 0; tick < 5; ++tick) {
            std::string name;
            EXPECT_TRUE(watch->Running(name));
            EXPECT_EQ(Lower(name), "kelvorix_windows_tests.exe");
        }
        // Five looks, one lookup. In the second round this also shows that an empty answer is not
        // asked for again.
        EXPECT_EQ(lookups, 1);
    }
}

TEST(ProcessHandleWatch, AProcessThatEndedIsNoLongerRunning) {
    wchar_t own[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
    // The quotes keep a path with spaces in one piece. The flag makes the child list its tests and
    // exit without running them, so it does not start children in turn.
    std::wstring line = L"\"" + std::wstring(own) + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // no output of its own
    PROCESS_INFORMATION process{};
    // Started suspended, the child cannot end before the watch is set up and has had its first
    // look. CreateProcessW may write into the command line, hence the mutable buffer from data().
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                               &startup, &process));
    auto watch = WatchProcessHandle(process.dwProcessId);
    ASSERT_NE(watch, nullptr);
    std::string name;
    EXPECT_TRUE(watch->Running(name));
    EXPECT_EQ(Lower(name), "kelvorix_windows_tests.exe");
    ResumeThread(process.hThread);
    // A process handle is signalled when the process ends, so the next look comes after the end
    // for certain. The limit of 30000 ms keeps a stuck child from blocking the run forever.
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    // The handle in process.hProcess is still open here, so the process object and its id still
    // exist. The watch has to notice the end itself, not the object's disappearance.
    EXPECT_FALSE(watch->Running(name));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// The cost of a look at a running process, against the lookup of its long
// name that each look made before (printed, not checked).
TEST(ProcessHandleWatch, TheCostOfALookIsPrinted) {
    const HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    auto watch = WatchProcessHandle(GetCurrentProcessId());
    ASSERT_NE(watch, nullptr);
    const auto median = [](auto&& look) {
        std::vector<double> times;
        for (int round = 0; round < 201; ++round) {
            const auto start = std::chrono::steady_clock::now();
            look();
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        // Of 201 times, index 100 is the middle one, with 100 on either side. nth_element puts
        // just that one in its place, and a median is hardly moved by a few rounds that the
        // scheduler interrupted.
        std::nth_element(times.begin(), times.begin() + 100, times.end());
        return times[100];
    };
    std::string name;
    const double lookTime = median([&] { watch->Running(name); });
    const double nameTime = median([&] { (void)LongImageName(self); });
    std::printf("a look at the kept host: %.1f us; the long name's lookup it no longer makes: %.1f us\n", lookTime,
                nameTime);
    CloseHandle(self);
}

}  // namespace
