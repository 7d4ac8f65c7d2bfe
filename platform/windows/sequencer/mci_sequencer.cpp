// The sequencer device through the MCI command interface (its wide calls, so
// that a file's path may hold any letter). No time format is set, so
// positions and lengths are in the sequencer's default unit.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windows/message_window.h"
#include "platform/windows/parts.h"
#include "platform/windows/sequencer/device_path.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

constexpr wchar_t kNotifyClass[] = L"KelvorixMediaNotify";

// The window that MCI notifications go to, a message-only one. Notifications
// are not used.
HWND CreateNotifyWindow() { return CreateMessageWindow(kNotifyClass, DefWindowProcW, nullptr); }

constexpr char kTickOnlyNotice[] =
    "Kelvorix: KELVORIX_LOOP=exact is not available with the MCI sequencer; the range loops on the timer";

constexpr char kNoMidiOutputNotice[] =
    "Kelvorix: no MIDI output device is installed (under Wine there is no synthesizer behind the MIDI "
    "mapper): the music cannot be heard";

class MciSequencer final : public SequencerDevice {
public:
    MciSequencer(std::function<void(const std::string&)> notice, std::function<void()> silent)
        : notice_(std::move(notice)), silent_(std::move(silent)) {}
    ~MciSequencer() override { Close(); }

    bool Open(const std::string& file, std::string& error) override {
        Close();
        if (notify_ == nullptr) notify_ = CreateNotifyWindow();
        // The sequencer reads its file through the 8-bit file calls: a path
        // that is too long or does not fit the code page goes as its short
        // form, or else as a temporary copy, removed at close.
        if (!element_.Choose(Wide(file), error)) return false;
        MCI_OPEN_PARMSW open{};
        open.dwCallback = reinterpret_cast<DWORD_PTR>(notify_);
        open.lpstrDeviceType = L"Sequencer";
        open.lpstrElementName = element_.Path().c_str();
        // The sequencer plays through a MIDI output device; without one it
        // may still open and run, but nothing sounds.
        const bool noMidiOutput = midiOutGetNumDevs() == 0;
        if (noMidiOutput && notice_) notice_(kNoMidiOutputNotice);
        const MCIERROR result = mciSendCommandW(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                                                reinterpret_cast<DWORD_PTR>(&open));
        if (result != 0) {
            element_.Release();
            error = ErrorText(result);
            if (noMidiOutput) error += std::string(error.empty() ? "" : " ") + "No MIDI output device is installed";
            return false;
        }
        device_ = open.wDeviceID;
        if (noMidiOutput && silent_) silent_();
        return true;
    }

    void Seek(std::int32_t position) override {
        if (device_ == 0) return;
        MCI_SEEK_PARMS seek{};
        seek.dwTo = static_cast<DWORD>(position);
        mciSendCommandW(device_, MCI_SEEK, MCI_WAIT | MCI_TO, reinterpret_cast<DWORD_PTR>(&seek));
    }

    void Play() override {
        if (device_ == 0) return;
        MCI_PLAY_PARMS play{};
        play.dwCallback = reinterpret_cast<DWORD_PTR>(notify_);
        mciSendCommandW(device_, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play));
    }

    // The device cannot turn at the range's end by itself: the player's timer loops.
    void SetLoop(std::int32_t, std::int32_t, bool) override {
        const char* mode = std::getenv("KELVORIX_LOOP");
        if (mode && std::strcmp(mode, "exact") == 0 && notice_) notice_(kTickOnlyNotice);
    }

    std::int32_t Position() override { return Status(MCI_STATUS_POSITION, 0, false); }
    std::int32_t Length() override { return Status(MCI_STATUS_LENGTH, 0, false); }
    std::int32_t TrackLength(int track) override { return Status(MCI_STATUS_LENGTH, track, true); }

    void Close() override {
        if (device_ != 0) {
            MCI_GENERIC_PARMS close{};
            mciSendCommandW(device_, MCI_CLOSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&close));
            device_ = 0;
        }
        element_.Release();
        if (notify_ != nullptr) {
            DestroyWindow(notify_);
            notify_ = nullptr;
        }
    }

private:
    // The device's text for an error, or none.
    static std::string ErrorText(MCIERROR code) {
        wchar_t text[4096];
        if (!mciGetErrorStringW(code, text, sizeof text / sizeof text[0])) return "";
        return Utf8(std::wstring(text));
    }

    // A status item; 0 when the device cannot tell.
    std::int32_t Status(DWORD item, int track, bool ofTrack) {
        if (device_ == 0) return 0;
        MCI_STATUS_PARMS status{};
        status.dwItem = item;
        DWORD flags = MCI_WAIT | MCI_STATUS_ITEM;
        if (ofTrack) {
            flags |= MCI_TRACK;
            status.dwTrack = static_cast<DWORD>(track);
        }
        if (mciSendCommandW(device_, MCI_STATUS, flags, reinterpret_cast<DWORD_PTR>(&status)) != 0) return 0;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(status.dwReturn));
    }

    std::function<void(const std::string&)> notice_;
    std::function<void()> silent_;
    DevicePath element_;
    MCIDEVICEID device_ = 0;
    HWND notify_ = nullptr;
};

}  // namespace

std::unique_ptr<SequencerDevice> NewMciSequencer(std::function<void(const std::string&)> notice,
                                                 std::function<void()> silent) {
    return std::make_unique<MciSequencer>(std::move(notice), std::move(silent));
}

}  // namespace platform::windows_backend
