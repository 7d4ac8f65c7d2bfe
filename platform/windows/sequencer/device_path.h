// The path of a MIDI file in a form the MCI sequencer can open: it reads its
// file through the 8-bit file calls, whatever call opens it, so the path must
// fit the ANSI code page and be shorter than MAX_PATH.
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
    // folder (its path checked the same way), kept until Release. False when
    // none can be made, `error` then saying why.
    bool Choose(const std::wstring& path, std::string& error, const ShortForm& shortForm = SystemShortForm);

    const std::wstring& Path() const { return path_; }
    // The temporary copy, if one was made.
    const std::wstring& Copy() const { return copy_; }

    // Removes the temporary copy.
    void Release();

    static std::wstring SystemShortForm(const std::wstring& path);
    // True where the sequencer can open `path` as it is.
    static bool Usable(const std::wstring& path);

private:
    std::wstring path_;
    std::wstring copy_;
};

}  // namespace platform::windows_backend
