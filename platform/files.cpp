/*
 * Passes file and folder requests to the current backend's system object. Results that are a bool,
 * an optional or a list go back to the caller as they are, while folder making, name checks and
 * text files turn a failure code into an EInOutError.
 */
#include "platform/files.h"

#include "platform/backend.h"
#include "platform/errors.h"

namespace platform {

std::string GetCurrentDir() { return CurrentBackend().system().CurrentDirectory(); }

std::vector<std::string> FindFiles(const std::string& folder, const std::string& suffix) {
    return CurrentBackend().system().ListFolder(folder, suffix);
}

std::string FindNamedFile(const std::string& folder, const std::string& name, std::vector<std::string>& tried) {
    return CurrentBackend().system().FindNamedFile(folder, name, tried);
}

std::vector<std::string> FindProgramCandidates(const std::string& folder) {
    return CurrentBackend().system().ListProgramCandidates(folder);
}

std::optional<FileKey> IdentifyExecutable(const std::string& path) {
    return CurrentBackend().system().IdentifyExecutable(path);
}

std::optional<FileKey> IdentifyFile(const std::string& path) { return CurrentBackend().system().IdentifyFile(path); }

std::vector<std::string> NamedHostExecutables() { return CurrentBackend().system().NamedHostExecutables(); }

void WriteErrorLine(const std::string& text) { CurrentBackend().system().WriteDiagnostic(text); }

bool FileExists(const std::string& path) { return CurrentBackend().system().FileExists(path); }

bool CreateDir(const std::string& path) { return CurrentBackend().system().CreateFolder(path); }

namespace {
[[noreturn]] void RaiseInOutError(int code, const std::string& path = {}) {
    System& system = CurrentBackend().system();
    std::string text = path.empty() ? system.ErrorText(code) : system.FileErrorText(path, code);
    // When the system has no text for the code, the message still carries the number: code 5 gives
    // "I/O error 5".
    if (text.empty()) text = "I/O error " + std::to_string(code);
    throw EInOutError(text, code);
}
}  // namespace

void CreateDirUnlessPresent(const std::string& path) {
    System& system = CurrentBackend().system();
    if (system.CreateFolder(path)) return;
    // The code is read straight after the failed call, before another system call can replace it.
    const int code = system.LastError();
    if (code != system.ExistsError()) RaiseInOutError(code, path);
}

void RaiseInvalidFileName() { RaiseInOutError(CurrentBackend().system().InvalidNameError()); }

TextFileWriter::TextFileWriter(std::string path) : path_(std::move(path)) {}

// This only fills memory. No destructor calls Close, so a writer dropped without it writes
// nothing.
void TextFileWriter::Write(const std::string& bytes) { bytes_ += bytes; }

void TextFileWriter::Close() {
    // The collected bytes are not cleared here, so a second Close hands over the whole text again.
    const int code = CurrentBackend().system().ReplaceWholeFile(path_, bytes_);
    if (code != 0) RaiseInOutError(code, path_);
}

}  // namespace platform
