/*
 * Guards one sequencer device obtained from the current backend: Open creates it, Close drops it,
 * and the other calls pass through to it. Without a device, some calls throw and the rest do
 * nothing or give 0.
 */
#include "platform/media_player.h"

#include "platform/errors.h"

namespace platform {

MediaPlayer::MediaPlayer(const MediaPlayerDescription& description) : description_(description) {}

MediaPlayer::~MediaPlayer() { Close(); }

void MediaPlayer::RequireOpen() const {
    if (!device_) throw EMCIDeviceError("No MCI device open");
}

void MediaPlayer::Open() {
    // The old device goes first, so a failed Open leaves the player with no device at all.
    Close();
    std::unique_ptr<SequencerDevice> device = CurrentBackend().NewSequencer();
    std::string error;
    if (!device->Open(fileName_, error)) {
        throw EMCIDeviceError(error.empty() ? "Unknown error code" : error);
    }
    // Stored only after a successful open, so a device held here has been opened.
    device_ = std::move(device);
}

void MediaPlayer::Seek(std::int32_t position) {
    RequireOpen();
    device_->Seek(position);
}

void MediaPlayer::Play() {
    RequireOpen();
    if (description_.autoRewind && device_->Position() == device_->Length()) device_->Seek(0);
    device_->Play();
}

std::int32_t MediaPlayer::Position() { return device_ ? device_->Position() : 0; }

std::int32_t MediaPlayer::TrackLength(int track) {
    RequireOpen();
    return device_->TrackLength(track);
}

void MediaPlayer::SetLoop(std::int32_t start, std::int32_t end, bool once) {
    if (device_) device_->SetLoop(start, end, once);
}

void MediaPlayer::KeepSounding() {
    if (device_) device_->KeepSounding();
}

void MediaPlayer::Close() {
    if (!device_) return;
    device_->Close();
    device_.reset();
}

}  // namespace platform
