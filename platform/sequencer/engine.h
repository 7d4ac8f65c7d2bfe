// The transport: which part of the timeline plays, fed to a synthesizer at
// the sample where each event falls.
//
// Two threads meet here. The device's caller seeks, plays and reads the
// position; the audio thread renders block after block. They share only a
// few numbers under one short lock: the synthesizer itself is touched by the
// audio thread alone (a seek is carried out at the start of its next block).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sequencer/chase.h"
#include "platform/sequencer/midi_file.h"

namespace platform::sequencer {

inline constexpr int kSampleRate = 44100;

class LoopSeam;

// How long the sound takes to fade out where a range played once ends: 5 ms.
inline constexpr int kEndFadeFrames = 220;
// How long the sound takes to fade out when the music is closed while it
// sounds (another copy takes over, the host ends, "exit"): 30 ms.
inline constexpr int kCloseFadeFrames = 1323;

// The first frame at or after a time; frames count from the song's start.
constexpr std::int64_t UsToFrame(std::int64_t us) { return (us * kSampleRate + 999'999) / 1'000'000; }
// The whole milliseconds before a frame.
constexpr std::int32_t FrameToMs(std::int64_t frame) { return static_cast<std::int32_t>(frame * 1000 / kSampleRate); }

// A synthesizer that renders 16-bit or float stereo audio.
class SynthPort : public MidiSink {
public:
    // Releases every sounding note on every channel, those a pedal holds too.
    virtual void AllNotesOff() = 0;
    virtual void RenderS16(std::int16_t* interleaved, int frames) = 0;
    virtual void RenderFloat(float* left, float* right, int frames) = 0;
};

class Engine {
public:
    Engine(Timeline timeline, SynthPort& synth);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The caller's side; each call only takes the lock briefly.
    // Stops and stands at `ms` (clamped to 0..length); the next block resets
    // the synthesizer (no note keeps sounding) and chases to that point.
    void Seek(std::int32_t ms);
    // Plays from where it stands to the end, where it stops; playing carries on.
    void Play();
    // A range that repeats at the sample: once playing reaches `endMs` (from
    // before it) it turns back to `startMs` within the same block, the notes
    // still sounding released and the channels chased to the start; with
    // `once` it stops there instead, standing at `endMs`, and what still sounds
    // fades out within kEndFadeFrames (a cut would click). Both are clamped to
    // the song; a range that is empty then, or ClearLoop, plays on to the end.
    // Playing that stands past the range's end plays on to the song's end.
    void SetLoop(std::int32_t startMs, std::int32_t endMs, bool once);
    void ClearLoop();
    std::int32_t PositionMs() const;
    bool Playing() const;
    std::int32_t LengthMs() const { return lengthMs_; }
    // Before closing: from the next block on nothing more is played, what
    // sounds fades out over kCloseFadeFrames (linearly), and all sound stops.
    // Seeks and plays after it change nothing.
    void FadeOutForClose();
    // True once that fade has been rendered to its end: what follows is silence.
    bool FadedOut() const;

    // The audio thread's side: the next `frames` frames of audio.
    void RenderS16(std::int16_t* interleaved, int frames);
    void RenderFloat(float* left, float* right, int frames);
    // Whether the block rendered last began where a seek put the music (so
    // that an output holding earlier blocks for a later start can drop them).
    bool BlockBeganAtSeek() const { return blockAtSeek_; }

private:
    struct Shared {
        bool playing = false;
        bool seekPending = true;  // the first block sets the synthesizer up for the start
        std::int64_t seekUs = 0;
        std::int64_t frame = 0;                // where playing goes on
        std::int32_t ms = 0;                   // what Position reports
        std::uint64_t generation = 0;          // counts seeks, so that a block begun before one is not published
        std::shared_ptr<const LoopSeam> loop;  // null: no range of our own
        bool closing = false;                  // FadeOutForClose was asked
        bool fadedOut = false;                 // and its fade is over
    };

    template <class RenderPart, class ScalePart>
    void Render(int frames, RenderPart renderPart, ScalePart scalePart);
    // Fades the block's frames from `from` on: their part of what is left of
    // the fade, silence after it (the voices then stopped, and the output kept
    // silent until the next seek, for the effects' tails would still ring).
    template <class ScalePart>
    void FadeOut(int from, int frames, ScalePart scalePart);
    std::int64_t EventFrame(std::size_t i) const { return UsToFrame(timeline_.events[i].us); }
    std::size_t FirstEventAt(std::int64_t us) const;
    // Sends the events due at or before frame `f`.
    void SendDueEvents(std::int64_t f);

    const Timeline timeline_;
    const std::int32_t lengthMs_;
    const std::int64_t endFrame_;
    SynthPort& synth_;

    mutable std::mutex mutex_;
    Shared shared_;

    std::size_t next_ = 0;  // audio thread: the next event to send
    // Audio thread: the start of the range just turned to, whose events other
    // than notes the turn has carried out already; -1 when none.
    std::int64_t turnedToUs_ = -1;
    int fadeLeft_ = 0;                 // audio thread: frames of the end's fade still to come
    int fadeFrames_ = kEndFadeFrames;  // audio thread: the length of that fade
    bool closing_ = false;             // audio thread: fading out (or faded out) for the close
    bool muted_ = false;               // audio thread: the fade is over; silence until a seek
    bool blockAtSeek_ = false;         // audio thread: the last block began at a seek
};

}  // namespace platform::sequencer
