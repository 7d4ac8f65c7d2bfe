// The invisible media player component on the MIDI sequencer.
//
// Positions and lengths are in the device's default unit. Seek, play and the
// track length raise EMCIDeviceError "No MCI device open" while no device is
// open; the position query then returns 0 without any test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/forms.h"

namespace platform {

class MediaPlayer {
public:
    explicit MediaPlayer(const MediaPlayerDescription& description);
    ~MediaPlayer();  // closes an open device

    const std::string& Name() const { return description_.name; }
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& name) { fileName_ = name; }

    // Opens the sequencer on FileName; raises EMCIDeviceError with the
    // device's text for the failure, or "Unknown error code".
    void Open();
    void Seek(std::int32_t position);
    // Before playing, a device standing at its end is first taken back to
    // its start (automatic rewind).
    void Play();
    std::int32_t Position();
    std::int32_t TrackLength(int track);
    // Tells the device the range that is looped (or played once) so that a
    // device that can turns at its end by itself; nothing while no device is open.
    void SetLoop(std::int32_t start, std::int32_t end, bool once);
    // Tells the device that this copy still owns the music (on every tick
    // that finds so); nothing while no device is open.
    void KeepSounding();
    void Close();

    bool IsOpen() const { return device_ != nullptr; }

private:
    void RequireOpen() const;

    MediaPlayerDescription description_;
    std::string fileName_;
    std::unique_ptr<SequencerDevice> device_;
};

}  // namespace platform
