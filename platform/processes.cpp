/*
 * Gives access to the backend's process list, to a watch on a single process and to the text of
 * the last system error. The snapshot and the kept process each own a backend object, and a null
 * pointer there means that there is nothing to read.
 */
#include "platform/processes.h"

namespace platform {

std::uint32_t OwnProcessId() { return CurrentBackend().system().CurrentProcessId(); }

std::optional<ProcessEntry> ProcessById(std::uint32_t processId) {
    return CurrentBackend().system().ReadProcess(processId);
}

ProcessSnapshot::ProcessSnapshot() : source_(CurrentBackend().system().SnapshotProcesses()) {}

ProcessSnapshot::~ProcessSnapshot() = default;

bool ProcessSnapshot::First(ProcessEntry& entry) { return source_ && source_->First(entry); }

bool ProcessSnapshot::Next(ProcessEntry& entry) { return source_ && source_->Next(entry); }

void ProcessSnapshot::Close() { source_.reset(); }

KeptProcess::KeptProcess() = default;

KeptProcess::~KeptProcess() = default;

KeptProcess::KeptProcess(KeptProcess&&) noexcept = default;

KeptProcess& KeptProcess::operator=(KeptProcess&&) noexcept = default;

void KeptProcess::Keep(const ProcessEntry& entry) { watch_ = CurrentBackend().system().WatchProcess(entry); }

void KeptProcess::Forget() { watch_.reset(); }

bool KeptProcess::Running(std::string& exeFile) {
    if (watch_ && watch_->Running(exeFile)) return true;
    // An ended process is dropped at once, so Kept() is false from here on.
    watch_.reset();
    return false;
}

std::string LastErrorMessage() {
    System& system = CurrentBackend().system();
    std::string text = system.ErrorText(system.LastError());
    if (text.size() > 256) text.resize(256);
    // The cast keeps bytes from 0x80 up from counting as negative, and so as blanks, where char is
    // signed. "Not found.\r\n" becomes "Not found".
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace platform
