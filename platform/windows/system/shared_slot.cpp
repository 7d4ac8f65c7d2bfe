#include "platform/windows/system/shared_slot.h"

#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

// How long an update (the claim at start-up) waits for the mutex before it
// gives the slot up. A look waits not at all.
constexpr DWORD kLockWaitMs = 2000;

enum : std::uint32_t { kNoClaim = 0, kPlayer = 1, kNobody = 2, kPreparing = 3 };

// The section's layout. A new section is zero-filled: no claim.
struct SharedClaim {
    volatile LONG version;  // raised after every change
    std::uint32_t kind;
    std::uint32_t processId;
    std::uint32_t predecessorId;  // 0: none
    std::uint64_t startTime;
    std::uint64_t predecessorStartTime;
};

std::string ErrorText(DWORD code) {
    char buffer[256];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    std::string text(buffer, length < sizeof buffer ? length : 0);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

class SharedSlot final : public SlotStore {
public:
    SharedSlot(HANDLE mutex, HANDLE section, SharedClaim* shared) : mutex_(mutex), section_(section), shared_(shared) {}
    ~SharedSlot() override {
        UnmapViewOfFile(shared_);
        CloseHandle(section_);
        CloseHandle(mutex_);
    }

    bool Update(const Decide& decide, std::string& problem) override {
        if (!Lock(kLockWaitMs, problem)) return false;
        const std::optional<SlotClaim> next = decide(Read());
        if (next) {
            shared_->kind = next->forNobody ? kNobody : next->preparing ? kPreparing : kPlayer;
            shared_->processId = next->processId;
            shared_->startTime = next->startTime;
            shared_->predecessorId = next->predecessorId;
            shared_->predecessorStartTime = next->predecessorStartTime;
            InterlockedIncrement(&shared_->version);
        }
        seen_ = shared_->version;
        ReleaseMutex(mutex_);
        return true;
    }

    // While the version stands, not even a system call. Looks come from the
    // window's thread on every tick, so they never wait for the lock: while
    // another copy holds it (a hung or suspended one may hold it long), the
    // slot counts as unchanged, and the next look tries again, since the
    // version it has seen is still the old one.
    SlotLook Look(std::optional<SlotClaim>& standing, std::string& problem) override {
        if (InterlockedCompareExchange(&shared_->version, 0, 0) == seen_) return SlotLook::Unchanged;
        bool held = false;
        if (!Lock(0, problem, &held)) return held ? SlotLook::Unchanged : SlotLook::Failed;
        standing = Read();
        seen_ = shared_->version;
        ReleaseMutex(mutex_);
        return SlotLook::Read;
    }

private:
    // Takes the mutex within `waitMs`; `held`, where given, tells that
    // another holder kept it that long.
    bool Lock(DWORD waitMs, std::string& problem, bool* held = nullptr) {
        const DWORD waited = WaitForSingleObject(mutex_, waitMs);
        // A holder that ended without releasing it leaves it abandoned: ours now.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
        if (waited == WAIT_TIMEOUT && held != nullptr) {
            *held = true;
            return false;
        }
        problem = waited == WAIT_TIMEOUT ? "its lock was held too long" : ErrorText(GetLastError());
        return false;
    }

    std::optional<SlotClaim> Read() const {
        if (shared_->kind != kPlayer && shared_->kind != kNobody && shared_->kind != kPreparing) return std::nullopt;
        SlotClaim claim;
        claim.forNobody = shared_->kind == kNobody;
        claim.preparing = shared_->kind == kPreparing;
        claim.processId = shared_->processId;
        claim.startTime = shared_->startTime;
        if (shared_->predecessorId != 0) {
            claim.predecessorId = shared_->predecessorId;
            claim.predecessorStartTime = shared_->predecessorStartTime;
        }
        return claim;
    }

    HANDLE mutex_;
    HANDLE section_;
    SharedClaim* shared_;
    LONG seen_ = -1;
};

}  // namespace

std::unique_ptr<SlotStore> OpenSharedSlot(const std::string& name, std::string& problem, const std::string& prefix) {
    const std::string base = "Local\\" + prefix + name;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, (base + "-lock").c_str());
    if (mutex == nullptr) {
        problem = "mutex " + base + ": " + ErrorText(GetLastError());
        return nullptr;
    }
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedClaim),
                                        (base + "-claim").c_str());
    if (section == nullptr) {
        problem = "section " + base + ": " + ErrorText(GetLastError());
        CloseHandle(mutex);
        return nullptr;
    }
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(SharedClaim));
    if (view == nullptr) {
        problem = "section " + base + ": " + ErrorText(GetLastError());
        CloseHandle(section);
        CloseHandle(mutex);
        return nullptr;
    }
    return std::make_unique<SharedSlot>(mutex, section, static_cast<SharedClaim*>(view));
}

bool ProcessCreationTime(std::uint32_t processId, std::uint64_t& startTime) {
    if (processId == 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool running =
        WaitForSingleObject(process, 0) == WAIT_TIMEOUT && GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!running) return false;
    startTime = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return true;
}

}  // namespace platform::windows_backend
