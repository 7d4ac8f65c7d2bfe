// The path of a MIDI file in a form the MCI sequencer can open: it reads its
// file through the 8-bit file calls, whatever call opens it, so the path must
// fit the ANSI code page and its bytes there be fewer than MAX_PATH.
#pragma once

#include <functional>
#include <string>

namespace platform::windows_backend {

class DevicePath {
public:
    // The short (8.3) form of a path; empty where the volume keeps no short
    // names or the path does not exist.
    using ShortForm = std::function<std::wstring(const std::wstring&)>;

    DevicePath() = default;
    ~DevicePath() { Release(); }
    DevicePath(const DevicePath&) = delete;
    DevicePath& operator=(const DevicePath&) = delete;

    // Chooses the form for `path`: the path itself where it fits; else its
    // short form where that fits; else a copy of the file in the temporary
    // folder (its path checked the same way), kept until Release, and held
    // open so that no other copy of the program removes it meanwhile: before
    // it makes its own, a copy removes those that ended copies left. False
    // when none can be made, `error` then saying why.
    bool Choose(const std::wstring& path, std::string& error, const ShortForm& shortForm = SystemShortForm);

    const std::wstring& Path() const { return path_; }
    // The temporary copy, if one was made.
    const std::wstring& Copy() const { return copy_; }

    // Removes the temporary copy.
    void Release();

    static std::wstring SystemShortForm(const std::wstring& path);
    // True where the sequencer can open `path` as it is: its bytes in the
    // ANSI code page (in `codePage`) are all its letters, fewer than MAX_PATH.
    static bool Usable(const std::wstring& path);
    static bool UsableIn(const std::wstring& path, unsigned codePage);

private:
    std::wstring path_;
    std::wstring copy_;
    void* keeper_ = nullptr;  // the handle that keeps the copy
};

}  // namespace platform::windows_backend
