// The sequencer device through the MCI command interface. No time format is
// set, so positions and lengths are in the sequencer's default unit.
#include "platform/windows/parts.h"
#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

constexpr char kNotifyClass[] = "KelvorixMediaNotify";

// The window that MCI notifications go to: a message-only window of ours,
// which no search for top-level windows finds. Notifications are not used.
HWND CreateNotifyWindow() {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kNotifyClass;
        return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return nullptr;
    return CreateWindowExA(0, kNotifyClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
}

class MciSequencer final : public SequencerDevice {
public:
    ~MciSequencer() override { Close(); }

    bool Open(const std::string& file, std::string& error) override {
        Close();
        if (notify_ == nullptr) notify_ = CreateNotifyWindow();
        MCI_OPEN_PARMSA open{};
        open.dwCallback = reinterpret_cast<DWORD_PTR>(notify_);
        open.lpstrDeviceType = "Sequencer";
        open.lpstrElementName = file.c_str();
        const MCIERROR result = mciSendCommandA(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                                                reinterpret_cast<DWORD_PTR>(&open));
        if (result != 0) {
            error = ErrorText(result);
            return false;
        }
        device_ = open.wDeviceID;
        return true;
    }

    void Seek(std::int32_t position) override {
        if (device_ == 0) return;
        MCI_SEEK_PARMS seek{};
        seek.dwTo = static_cast<DWORD>(position);
        mciSendCommandA(device_, MCI_SEEK, MCI_WAIT | MCI_TO, reinterpret_cast<DWORD_PTR>(&seek));
    }

    void Play() override {
        if (device_ == 0) return;
        MCI_PLAY_PARMS play{};
        play.dwCallback = reinterpret_cast<DWORD_PTR>(notify_);
        mciSendCommandA(device_, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play));
    }

    std::int32_t Position() override { return Status(MCI_STATUS_POSITION, 0, false); }
    std::int32_t Length() override { return Status(MCI_STATUS_LENGTH, 0, false); }
    std::int32_t TrackLength(int track) override { return Status(MCI_STATUS_LENGTH, track, true); }

    void Close() override {
        if (device_ != 0) {
            MCI_GENERIC_PARMS close{};
            mciSendCommandA(device_, MCI_CLOSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&close));
            device_ = 0;
        }
        if (notify_ != nullptr) {
            DestroyWindow(notify_);
            notify_ = nullptr;
        }
    }

private:
    // The device's text for an error, or none.
    static std::string ErrorText(MCIERROR code) {
        char text[4096];
        if (!mciGetErrorStringA(code, text, sizeof text)) return "";
        return text;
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
        if (mciSendCommandA(device_, MCI_STATUS, flags, reinterpret_cast<DWORD_PTR>(&status)) != 0) return 0;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(status.dwReturn));
    }

    MCIDEVICEID device_ = 0;
    HWND notify_ = nullptr;
};

}  // namespace

std::unique_ptr<SequencerDevice> NewMciSequencer() { return std::make_unique<MciSequencer>(); }

}  // namespace platform::windows_backend
