// Looks at the Windows side of a running test for the end-to-end tests, one
// JSON object per line on standard output:
//
//   winprobe windows          every top-level window: handle, process, class,
//                             title, visibility, state, owner, styles, bounds
//   winprobe processes        every entry of the process list
//   winprobe mci FILE [SEEK]  the backend's sequencer device on FILE: open,
//                             lengths, and the positions after a seek and a play
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/parts.h"
#include "platform/windows/win32.h"

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

unsigned long long Handle(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
    char title[512] = {};
    char windowClass[256] = {};
    GetWindowTextA(window, title, sizeof title);
    GetClassNameA(window, windowClass, sizeof windowClass);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    RECT bounds{};
    GetWindowRect(window, &bounds);
    std::printf(
        "{\"hwnd\": %llu, \"pid\": %lu, \"class\": %s, \"title\": %s, \"visible\": %s, \"iconic\": %s, "
        "\"owner\": %llu, \"style\": %lu, \"exstyle\": %lu, \"left\": %ld, \"top\": %ld, \"right\": %ld, "
        "\"bottom\": %ld}\n",
        Handle(window), process, Quoted(windowClass).c_str(), Quoted(title).c_str(),
        IsWindowVisible(window) ? "true" : "false", IsIconic(window) ? "true" : "false",
        Handle(GetWindow(window, GW_OWNER)), static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)),
        static_cast<unsigned long>(GetWindowLongA(window, GWL_EXSTYLE)), bounds.left, bounds.top, bounds.right,
        bounds.bottom);
    return TRUE;
}

int Processes() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        std::printf("{\"pid\": %lu, \"exe\": %s}\n", entry.th32ProcessID, Quoted(entry.szExeFile).c_str());
    }
    CloseHandle(snapshot);
    return 0;
}

int Sequencer(const char* file, long seek) {
    auto device = platform::windows_backend::NewMciSequencer();
    std::string error;
    if (!device->Open(file, error)) {
        std::printf("{\"open\": false, \"error\": %s}\n", Quoted(error).c_str());
        return 0;
    }
    const long length = device->Length();
    const long track = device->TrackLength(1);
    device->Seek(static_cast<std::int32_t>(seek));
    const long sought = device->Position();
    device->Play();
    Sleep(300);
    const long played = device->Position();
    device->Close();
    std::printf("{\"open\": true, \"length\": %ld, \"track1\": %ld, \"after_seek\": %ld, \"after_play\": %ld}\n",
                length, track, sought, played);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "windows") return EnumWindows(PrintWindow, 0) ? 0 : 1;
    if (what == "processes") return Processes();
    if (what == "mci" && argc > 2) return Sequencer(argv[2], argc > 3 ? std::atol(argv[3]) : 0);
    std::fprintf(stderr, "usage: winprobe windows | processes | mci FILE [SEEK]\n");
    return 2;
}
