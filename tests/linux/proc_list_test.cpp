// The process list walks exactly like a fresh read of the same /proc tree,
// reading nothing past the point where a walk stops; a watch of one process
// follows that process, not its id.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <map>

#include "platform/linux/system/proc_list.h"

namespace {

using platform::ProcessEntry;
using platform::linux_backend::ExecutableField;
using platform::linux_backend::ProcessTable;
using platform::linux_backend::ReadProc;
using platform::linux_backend::WatchProc;
namespace fs = std::filesystem;

using Walk = std::vector<std::pair<std::uint32_t, std::string>>;

// A folder laid out like /proc: one folder per process id with cmdline and
// comm. Folders taken away are parked outside the tree rather than deleted,
// so that no inode number comes back for another process during a test, as
// procfs guarantees.
class FakeProc {
public:
    FakeProc() {
        char pattern[] = "/tmp/kelvorix-fakeproc-XXXXXX";
        base_ = ::mkdtemp(pattern) ? pattern : "";
        root_ = base_ + "/proc";
        fs::create_directories(root_);
        fs::create_directories(base_ + "/parked");
    }
    ~FakeProc() {
        std::error_code ignored;
        if (!base_.empty()) fs::remove_all(base_, ignored);
    }
    const std::string& root() const { return root_; }

    void Add(std::uint32_t pid, const std::string& cmdline, const std::string& comm = "proc") {
        Write(root_ + "/" + std::to_string(pid), cmdline, comm);
    }
    // Another process under an id that was in use: a new folder, a new inode.
    void Replace(std::uint32_t pid, const std::string& cmdline, const std::string& comm = "proc") {
        const std::string fresh = base_ + "/fresh";
        Write(fresh, cmdline, comm);
        Remove(pid);
        fs::rename(fresh, root_ + "/" + std::to_string(pid));
    }
    void Remove(std::uint32_t pid) {
        fs::rename(root_ + "/" + std::to_string(pid), base_ + "/parked/" + std::to_string(parked_++));
    }
    // The same process with other contents (an exec, or an ended process
    // that was not yet reaped and has no command line any more).
    void Rewrite(std::uint32_t pid, const std::string& cmdline, const std::string& comm = "proc") {
        WriteFile(root_ + "/" + std::to_string(pid) + "/cmdline", cmdline);
        WriteFile(root_ + "/" + std::to_string(pid) + "/comm", comm + "\n");
    }
    // A process that ended between the listing and the read: no files.
    void AddEmptyFolder(std::uint32_t pid) { fs::create_directories(root_ + "/" + std::to_string(pid)); }
    void AddOther(const std::string& name) { fs::create_directories(root_ + "/" + name); }

private:
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static void Write(const std::string& folder, const std::string& cmdline, const std::string& comm) {
        fs::create_directories(folder);
        WriteFile(folder + "/cmdline", cmdline);
        WriteFile(folder + "/comm", comm + "\n");
    }

    std::string base_, root_;
    int parked_ = 0;
};

std::string ReadAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a fresh read of the tree gives, walked to the end: the reference.
Walk FreshWalk(const std::string& root) {
    Walk walk;
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return walk;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        bool ok = false;
        const std::string cmdline = ReadAll(root + "/" + name + "/cmdline", ok);
        if (!ok) continue;
        std::string comm;
        if (cmdline.empty() || cmdline[0] == '\0') {
            comm = ReadAll(root + "/" + name + "/comm", ok);
            if (!ok) continue;
        }
        walk.emplace_back(static_cast<std::uint32_t>(std::stoul(name)), ExecutableField(cmdline, comm));
    }
    ::closedir(dir);
    return walk;
}

// A walk of one snapshot, ended after the entry named `stopAt` (as the
// player's tick stops at the first host), or at the end.
Walk TableWalk(ProcessTable& table, const std::string& stopAt = "") {
    Walk walk;
    int error = 0;
    auto snapshot = table.Snapshot(error);
    if (!snapshot) return walk;
    ProcessEntry entry;
    for (bool more = snapshot->First(entry); more; more = snapshot->Next(entry)) {
        walk.emplace_back(entry.processId, entry.exeFile);
        if (entry.exeFile == stopAt) break;
    }
    return walk;
}

Walk Prefix(const Walk& walk, const std::string& stopAt) {
    Walk out;
    for (const auto& item : walk) {
        out.push_back(item);
        if (item.second == stopAt) break;
    }
    return out;
}

std::string Cmd(std::initializer_list<const char*> words) {
    std::string text;
    for (const char* w : words) text += std::string(w) + '\0';
    return text;
}

TEST(ExecutableField, TakesTheFileNameOfTheFirstWordOrTheKernelName) {
    struct Case {
        std::string cmdline, comm, expected;
    } cases[] = {
        {Cmd({"/usr/bin/sleep", "30"}), "sleep\n", "sleep"},
        {Cmd({"C:\\Games\\Quest\\quest.exe"}), "quest.exe\n", "quest.exe"},  // through Wine
        {Cmd({"quest.exe", "-x"}), "sleep\n", "quest.exe"},                  // exec -a
        {"setproctitle text without NUL", "x\n", "setproctitle text without NUL"},
        {Cmd({"/opt/a\\b/c"}), "c\n", "c"},
        {Cmd({"/usr/bin/"}), "tool\n", ""},
        {"", "kthreadd\n", "kthreadd"},              // kernel thread
        {std::string(3, '\0'), "sleep\n", "sleep"},  // ended, not yet reaped
        {"", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExecutableField(c.cmdline, c.comm), c.expected) << c.cmdline;
}

class ProcTable : public ::testing::Test {
protected:
    void SetUp() override {
        proc.Add(1, Cmd({"/sbin/init"}), "systemd");
        proc.Add(2, "", "kthreadd");
        proc.Add(40, Cmd({"/bin/bash", "-l"}), "bash");
        proc.Add(41, Cmd({"C:\\Games\\Quest\\launcher.exe"}), "launcher.exe");
        proc.Add(300, Cmd({"quest.exe", "30"}), "sleep");
        proc.Add(301, Cmd({"/usr/bin/sleep", "30"}), "sleep");
        proc.AddOther("self");
        proc.AddOther("sys");
    }

    FakeProc proc;
};

TEST_F(ProcTable, WalksLikeAFreshReadThroughEveryChange) {
    ProcessTable table(proc.root());
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"as laid out", [] {}},
        {"a new process", [&] { proc.Add(302, Cmd({"/usr/bin/game"}), "game"); }},
        {"an ended process", [&] { proc.Remove(40); }},
        {"an id reused by another process", [&] { proc.Replace(41, Cmd({"/usr/bin/editor"}), "editor"); }},
        {"a reused id with no command line", [&] { proc.Replace(302, "", "kworker/0:1"); }},
        {"an id that ended before it was read", [&] { proc.AddEmptyFolder(303); }},
        {"an old process that exec'd into a host",
         [&] {
             proc.Rewrite(301, Cmd({"questrv.exe", "1000"}), "sleep");
         }},
        {"an old process that rewrote its command line",
         [&] { proc.Rewrite(300, Cmd({"C:\\Games\\Quest\\quest.exe"}), "quest.exe"); }},
        {"a host that ended but was not reaped", [&] { proc.Rewrite(301, std::string(1, '\0'), "sleep"); }},
        {"the lowest id reused", [&] { proc.Replace(1, Cmd({"quest.exe"}), "quest.exe"); }},
        {"everything ended but one",
         [&] {
             for (std::uint32_t pid : {1u, 2u, 41u, 300u, 302u, 303u}) proc.Remove(pid);
         }},
    };
    for (const auto& [what, change] : steps) {
        change();
        const Walk fresh = FreshWalk(proc.root());
        EXPECT_EQ(TableWalk(table), fresh) << what;
        // A walk that stops early gives the same beginning, and the one after it still all of it.
        if (fresh.size() > 1) {
            const std::string middle = fresh[fresh.size() / 2].second;
            EXPECT_EQ(TableWalk(table, middle), Prefix(fresh, middle)) << what;
            EXPECT_EQ(TableWalk(table), fresh) << what;
        }
    }
}

TEST_F(ProcTable, AWalkReadsTheProcessesUpToItsStopAndNothingPastIt) {
    ProcessTable table(proc.root());
    const Walk fresh = FreshWalk(proc.root());
    // The host is the first process in directory order, so that much lies past it.
    const std::uint32_t host = fresh.front().first;
    proc.Rewrite(host, Cmd({"quest.exe", "30"}), "sleep");
    const Walk toHost = TableWalk(table, "quest.exe");
    EXPECT_EQ(toHost, Prefix(FreshWalk(proc.root()), "quest.exe"));
    ASSERT_EQ(toHost.size(), 1u);
    EXPECT_EQ(table.EntriesRead(), 1u);

    // The host ended but its parent has not reaped it: no command line, and
    // its kernel name is not the host's. The next walk sees that at once.
    proc.Rewrite(host, std::string(1, '\0'), "sleep");
    EXPECT_EQ(TableWalk(table, "quest.exe"), FreshWalk(proc.root()));
    EXPECT_EQ(table.EntriesRead(), 1 + fresh.size());
}

TEST_F(ProcTable, AnEndedHostWhoseKernelNameIsTheHostsIsNoRunningProcess) {
    // A host whose own executable is quest.exe keeps that kernel name when it
    // has ended and is not yet reaped (a zombie, state Z).
    ProcessTable table(proc.root());
    proc.Add(500, Cmd({"/games/quest/quest.exe"}), "quest.exe");
    EXPECT_EQ(TableWalk(table, "quest.exe").back(), (std::pair<std::uint32_t, std::string>{500, "quest.exe"}));
    proc.Rewrite(500, "", "quest.exe");
    std::ofstream(proc.root() + "/500/stat") << "500 (quest.exe) Z 1 500 500 0 -1";
    for (const auto& [pid, name] : TableWalk(table)) EXPECT_NE(pid, 500u) << name;
}

TEST(ProcTableZombie, ARealChildThatEndedUnreapedIsNotListed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // Wait until the kernel shows it as ended.
    std::string stat;
    for (int i = 0; i < 1000; ++i) {
        bool ok = false;
        stat = ReadAll("/proc/" + std::to_string(child) + "/stat", ok);
        if (stat.find(") Z") != std::string::npos) break;
        ::usleep(1000);
    }
    ASSERT_NE(stat.find(") Z"), std::string::npos) << stat;
    ProcessTable table("/proc");
    for (const auto& [pid, name] : TableWalk(table)) EXPECT_NE(pid, static_cast<std::uint32_t>(child)) << name;
    ::waitpid(child, nullptr, 0);
}

TEST_F(ProcTable, AHostWhoseMainThreadEndedRunsWhileOtherThreadsDo) {
    // The main thread called pthread_exit: a zombie leader, no command line,
    // its name in the stat file, and the threads that run counted in status.
    ProcessTable table(proc.root());
    proc.Add(500, "", "quest.exe");
    for (const auto& [threads, listed] : {std::pair{"2", true}, {"17", true}, {"1", false}, {"", false}}) {
        proc.Rewrite(500, "", "quest.exe");
        std::ofstream(proc.root() + "/500/stat") << "500 (quest.exe) Z 1 500 500 0 -1";
        std::ofstream(proc.root() + "/500/status")
            << "Name:\tquest.exe\nState:\tZ (zombie)\nTgid:\t500\n"
            << (*threads ? std::string("Threads:\t") + threads + "\n" : "") << "SigQ:\t0/1\n";
        const Walk walk = TableWalk(table);
        const bool found =
            std::count(walk.begin(), walk.end(), std::pair<std::uint32_t, std::string>{500, "quest.exe"});
        EXPECT_EQ(found, listed) << "Threads: " << threads;
    }
}

TEST(ProcTableZombie, ARealChildWhoseMainThreadEndedIsListedAndWatchedUntilItsLastThreadEnds) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([] { ::pause(); }).detach();
        // What pthread_exit does, without unwinding through the test's frames.
        ::syscall(SYS_exit, 0);
    }
    const std::string folder = "/proc/" + std::to_string(child);
    std::string stat;
    for (int i = 0; i < 1000; ++i) {
        bool ok = false;
        stat = ReadAll(folder + "/stat", ok);
        if (stat.find(") Z") != std::string::npos) break;
        ::usleep(1000);
    }
    ASSERT_NE(stat.find(") Z"), std::string::npos) << stat;
    const std::string name = stat.substr(stat.find('(') + 1, stat.rfind(')') - stat.find('(') - 1);
    ProcessTable table("/proc");
    const Walk walk = TableWalk(table);
    EXPECT_EQ(std::count(walk.begin(), walk.end(), std::pair<std::uint32_t, std::string>{child, name}), 1) << name;

    auto watch = WatchProc("/proc", static_cast<std::uint32_t>(child));
    ASSERT_NE(watch, nullptr) << "the kernel has no pidfd_open";
    std::string watched;
    EXPECT_TRUE(watch->Running(watched));
    EXPECT_EQ(watched, name);

    ::kill(child, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    EXPECT_FALSE(watch->Running(watched));
    ::waitpid(child, nullptr, 0);
}

TEST_F(ProcTable, SeesAProcessExecIntoAHostLongAfterItWasFirstListed) {
    ProcessTable table(proc.root());
    // Walked on every tick for a long time as what it was.
    for (int tick = 0; tick < 100; ++tick) ASSERT_EQ(TableWalk(table, "questrv.exe"), FreshWalk(proc.root()));
    proc.Rewrite(301, Cmd({"questrv.exe", "1000"}), "sleep");
    const Walk walk = TableWalk(table, "questrv.exe");
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk.back(), std::make_pair(301u, std::string("questrv.exe")));
}

TEST(ProcTableFolder, ReportsAMissingOrEmptyFolder) {
    FakeProc proc;
    {
        ProcessTable table(proc.root() + "/absent");
        int error = 0;
        EXPECT_EQ(table.Snapshot(error), nullptr);
        EXPECT_EQ(error, ENOENT);
    }
    ProcessTable table(proc.root());
    int error = 0;
    auto snapshot = table.Snapshot(error);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(error, ESRCH);
    ProcessEntry entry;
    EXPECT_FALSE(snapshot->First(entry));
}

TEST(ProcTableFolder, EntriesCarryTheKernelNameBesideTheCommandLinesName) {
    FakeProc proc;
    proc.Add(10, Cmd({"/bin/sh", "./start-the-game.sh"}), "start-the-game.");
    proc.Add(11, "", "kworker");
    ProcessTable table(proc.root());
    int error = 0;
    auto snapshot = table.Snapshot(error);
    ASSERT_NE(snapshot, nullptr);
    std::map<std::uint32_t, std::pair<std::string, std::string>> seen;
    ProcessEntry entry;
    for (bool more = snapshot->First(entry); more; more = snapshot->Next(entry)) {
        seen[entry.processId] = {entry.exeFile, entry.KernelName()};
    }
    EXPECT_EQ(seen[10], (std::pair<std::string, std::string>{"sh", "start-the-game."}));
    EXPECT_EQ(seen[11], (std::pair<std::string, std::string>{"kworker", "kworker"}));
    // 11's was read for its empty command line; 10's only when asked.
    EXPECT_EQ(table.KernelNamesRead(), 1u);
}

TEST(ProcTableFolder, DetailsReadTheFileAProcessRunsAndItsScriptOnlyWhenAsked) {
    FakeProc proc;
    const std::string game = proc.root() + "/../game";
    fs::create_directories(game);
    for (const char* name : {"lingame", "start.sh"}) std::ofstream(game + "/" + name) << "x";
    const auto key = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return platform::FileKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    };
    const auto runs = [&](std::uint32_t pid, const std::string& exe, const std::string& cwd) {
        fs::create_symlink(exe, proc.root() + "/" + std::to_string(pid) + "/exe");
        fs::create_symlink(cwd, proc.root() + "/" + std::to_string(pid) + "/cwd");
    };
    proc.Add(10, Cmd({"/bin/sh", "-e", "./start.sh", "x"}), "start.sh");
    runs(10, "/bin/sh", game);
    proc.Add(11, Cmd({"./lingame"}), "lingame");
    runs(11, game + "/lingame", game);
    proc.Add(12, Cmd({"sleep", "100"}), "sleep");
    runs(12, game + "/gone", game + "/gone");
    const std::string script = game + "/start.sh";
    proc.Add(13, Cmd({"python3", script.c_str()}), "python3");
    runs(13, "/bin/sh", "/");
    ProcessTable table(proc.root());
    int error = 0;
    auto snapshot = table.Snapshot(error);
    ASSERT_NE(snapshot, nullptr);
    std::map<std::uint32_t, ProcessEntry> seen;
    ProcessEntry entry;
    for (bool more = snapshot->First(entry); more; more = snapshot->Next(entry)) seen[entry.processId] = entry;
    snapshot.reset();  // the details read on without it
    ASSERT_EQ(seen.size(), 4u);
    for (auto& [pid, listed] : seen) ASSERT_NE(listed.details, nullptr) << pid;

    EXPECT_EQ(seen[10].details->Arguments(), (std::vector<std::string>{"-e", "./start.sh", "x"}));
    EXPECT_EQ(seen[10].details->Executable(), key("/bin/sh"));
    EXPECT_EQ(seen[10].details->Script(), key(game + "/start.sh"));  // the first word that names a file
    EXPECT_EQ(seen[11].details->Executable(), key(game + "/lingame"));
    EXPECT_EQ(seen[11].details->Script(), std::nullopt);
    EXPECT_EQ(seen[12].details->Executable(), std::nullopt);
    EXPECT_EQ(seen[12].details->Script(), std::nullopt);
    EXPECT_EQ(seen[13].details->Script(), key(game + "/start.sh"));  // an absolute path
    EXPECT_EQ(table.KernelNamesRead(), 0u);
    EXPECT_EQ(seen[10].KernelName(), "start.sh");
    EXPECT_EQ(seen[10].KernelName(), "start.sh");
    EXPECT_EQ(table.KernelNamesRead(), 1u);
}

TEST(ReadProc, GivesOneProcessWithTheFileItRuns) {
    const auto self = ReadProc("/proc", static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->processId, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(self->exeFile, "kelvorix_linux_tests");
    ASSERT_NE(self->details, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat("/proc/self/exe", &info), 0);
    EXPECT_EQ(self->details->Executable(),
              (platform::FileKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}));
    EXPECT_EQ(self->KernelName(), "kelvorix_linux_");
    EXPECT_FALSE(ReadProc("/proc", 0).has_value());
}

TEST(ProcTableFolder, ASnapshotOutlivesItsTable) {
    FakeProc proc;
    proc.Add(10, Cmd({"/usr/bin/sleep"}), "sleep");
    std::unique_ptr<platform::ProcessSnapshotSource> snapshot;
    {
        ProcessTable table(proc.root());
        int error = 0;
        snapshot = table.Snapshot(error);
    }
    ProcessEntry entry;
    ASSERT_TRUE(snapshot->First(entry));
    EXPECT_EQ(entry.exeFile, "sleep");
    EXPECT_FALSE(snapshot->Next(entry));
}

// A child process of the test, ended and reaped when the object goes.
class Child {
public:
    // Runs `script` with bash; its standard input is a pipe of the test.
    explicit Child(const std::string& script) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        input_ = fds[1];
    }
    ~Child() {
        if (input_ >= 0) ::close(input_);
        Kill();
        Reap();
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    void Say(const std::string& line) { (void)!::write(input_, line.data(), line.size()); }
    void Kill() {
        if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
    }
    // Waits until it has ended, leaving it unreaped.
    void WaitEnded() {
        siginfo_t info{};
        if (pid_ > 0 && !reaped_) ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    void Reap() {
        if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
};

// The watch's name for the process once it is `expected`, polled for up to
// ten seconds (the child's exec takes its time on a loaded machine).
std::string NameOnceItIs(platform::ProcessWatchSource& watch, const std::string& expected) {
    std::string name;
    for (int i = 0; i < 1000; ++i) {
        if (!watch.Running(name)) return "(ended)";
        if (name == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return name;
}

TEST(ProcessWatch, FollowsARunningProcessThroughAnExecUntilItEnds) {
    Child child("read line; exec -a questrv.exe sleep 30");
    ASSERT_GT(child.pid(), 0u);
    auto watch = WatchProc("/proc", child.pid());
    ASSERT_NE(watch, nullptr) << "the kernel has no pidfd_open";
    EXPECT_EQ(NameOnceItIs(*watch, "bash"), "bash");
    child.Say("go\n");
    EXPECT_EQ(NameOnceItIs(*watch, "questrv.exe"), "questrv.exe");

    // Ended, not reaped yet: its folder is still there, the watch says it ended.
    child.Kill();
    child.WaitEnded();
    std::string name = "unchanged";
    EXPECT_FALSE(watch->Running(name));
    EXPECT_EQ(name, "unchanged");
    child.Reap();
    EXPECT_FALSE(watch->Running(name));
}

TEST(ProcessWatch, AnIdGivenToAnotherProcessReadsAsEnded) {
    // A tree whose folder of the child's id stays a host's after the child
    // has ended, as if a new host had taken over the id.
    FakeProc proc;
    Child child("sleep 30");
    ASSERT_GT(child.pid(), 0u);
    proc.Add(child.pid(), Cmd({"quest.exe"}), "quest.exe");
    auto watch = WatchProc(proc.root(), child.pid());
    ASSERT_NE(watch, nullptr) << "the kernel has no pidfd_open";
    std::string name;
    EXPECT_TRUE(watch->Running(name));
    EXPECT_EQ(name, "quest.exe");
    child.Kill();
    child.Reap();
    EXPECT_FALSE(watch->Running(name));
}

TEST(ProcessWatch, NoWatchOfAProcessThatIsGone) {
    Child child("exit 0");
    ASSERT_GT(child.pid(), 0u);
    child.Reap();
    EXPECT_EQ(WatchProc("/proc", child.pid()), nullptr);
    EXPECT_EQ(WatchProc("/proc", 0), nullptr);
}

}  // namespace
