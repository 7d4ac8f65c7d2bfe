/*
 * Renders a song in blocks, cutting each one at the frames where events fall so that they reach
 * the synthesizer on time. Seek, Play, SetLoop and FadeOutForClose only change shared_; Render
 * copies it under the lock, works on the copy with the lock released and writes the new position
 * back at the end. next_, turnedToUs_ and the fade fields carry the audio side's place from block
 * to block. A seek also stops playing, so Play has to follow it.
 */
#include "platform/sequencer/engine.h"

#include "platform/sequencer/loop_seam.h"

#include <algorithm>
#include <limits>

namespace platform::sequencer {

// The length and end frame are read from timeline_, which therefore has to stay declared before
// them. The synthesizer must outlive the engine.
Engine::Engine(Timeline timeline, SynthPort& synth)
    : timeline_(std::move(timeline)),
      lengthMs_(timeline_.LengthMs()),
      endFrame_(UsToFrame(timeline_.endUs)),
      synth_(synth) {}

void Engine::Seek(std::int32_t ms) {
    ms = std::clamp(ms, 0, lengthMs_);
    std::lock_guard lock(mutex_);
    if (shared_.closing) return;
    shared_.playing = false;
    shared_.seekPending = true;
    shared_.seekUs = std::int64_t{ms} * 1000;
    // Rounded up as EventFrame rounds: 1 ms is 44.1 frames and becomes frame 45, which FrameToMs
    // turns back into 1.
    shared_.frame = UsToFrame(shared_.seekUs);
    shared_.ms = ms;
    ++shared_.generation;
}

void Engine::Play() {
    std::lock_guard lock(mutex_);
    if (shared_.closing) return;
    shared_.playing = true;
}

void Engine::FadeOutForClose() {
    std::lock_guard lock(mutex_);
    shared_.closing = true;
}

bool Engine::FadedOut() const {
    std::lock_guard lock(mutex_);
    return shared_.fadedOut;
}

std::int32_t Engine::PositionMs() const {
    std::lock_guard lock(mutex_);
    return shared_.ms;
}

bool Engine::Playing() const {
    std::lock_guard lock(mutex_);
    return shared_.playing;
}

void Engine::SetLoop(std::int32_t startMs, std::int32_t endMs, bool once) {
    startMs = std::clamp(startMs, 0, lengthMs_);
    endMs = std::clamp(endMs, 0, lengthMs_);
    if (endMs <= startMs) {
        // ClearLoop locks the same non-recursive mutex, so this call has to come before the lock
        // below.
        ClearLoop();
        return;
    }
    auto seam =
        std::make_shared<const LoopSeam>(timeline_, std::int64_t{startMs} * 1000, std::int64_t{endMs} * 1000, once);
    std::lock_guard lock(mutex_);
    shared_.loop = std::move(seam);
}

void Engine::ClearLoop() {
    // Declared before the lock and so destroyed after its release: freeing the seam does not hold
    // up the audio thread. A block being rendered keeps its own reference and finishes with the
    // old range.
    std::shared_ptr<const LoopSeam> old;
    std::lock_guard lock(mutex_);
    old.swap(shared_.loop);
}

std::size_t Engine::FirstEventAt(std::int64_t us) const {
    const auto& events = timeline_.events;
    return static_cast<std::size_t>(std::lower_bound(events.begin(), events.end(), us,
                                                     [](const MidiEvent& e, std::int64_t t) { return e.us < t; }) -
                                    events.begin());
}

void Engine::SendDueEvents(std::int64_t f) {
    const std::size_t count = timeline_.events.size();
    for (; next_ < count && EventFrame(next_) <= f; ++next_) {
        const MidiEvent& e = timeline_.events[next_];
        // After a seek turnedToUs_ is -1 and nothing is skipped, since ChaseTo leaves out the
        // events at the seek time itself.
        if (e.us == turnedToUs_ && LoopSeam::CarriedByTurn(e)) continue;
        SendEvent(timeline_, e, synth_);
    }
}

void Engine::RenderS16(std::int16_t* interleaved, int frames) {
    Render(
        frames, [&](int offset, int count) { synth_.RenderS16(interleaved + 2 * offset, count); },
        [&](int frame, float gain) {
            for (int c = 0; c < 2; ++c) {
                std::int16_t& sample = interleaved[2 * frame + c];
                sample = static_cast<std::int16_t>(static_cast<float>(sample) * gain);
            }
        });
}

void Engine::RenderFloat(float* left, float* right, int frames) {
    Render(
        frames, [&](int offset, int count) { synth_.RenderFloat(left + offset, right + offset, count); },
        [&](int frame, float gain) {
            left[frame] *= gain;
            right[frame] *= gain;
        });
}

// The gain is the share of the fade still left: over 220 frames it runs 220/220, 219/220, down to
// 1/220, then stays 0. fadeLeft_ outlives the call, so a fade cut off by the block's end goes on
// in the next one.
template <class ScalePart>
void Engine::FadeOut(int from, int frames, ScalePart scalePart) {
    for (int i = from; i < frames; ++i) {
        scalePart(i, fadeLeft_ > 0 ? static_cast<float>(fadeLeft_) / static_cast<float>(fadeFrames_) : 0.0f);
        if (fadeLeft_ > 0 && --fadeLeft_ == 0) {
            synth_.Reset();  // the voices' tails end with the fade
            muted_ = true;
        }
    }
}

template <class RenderPart, class ScalePart>
void Engine::Render(int frames, RenderPart renderPart, ScalePart scalePart) {
    // 1. Take what the caller asked for.
    Shared s;
    {
        std::lock_guard lock(mutex_);
        s = shared_;
        shared_.seekPending = false;
    }
    blockAtSeek_ = s.seekPending && !s.closing;
    // 2. Closing: nothing more is sent; what sounds fades out, then silence.
    if (s.closing) {
        if (!closing_) {
            closing_ = true;
            if (!muted_) {
                fadeLeft_ = fadeFrames_ = kCloseFadeFrames;
            }
        }
        renderPart(0, frames);
        FadeOut(0, frames, scalePart);
        if (muted_) {
            std::lock_guard lock(mutex_);
            shared_.playing = false;
            shared_.fadedOut = true;
        }
        return;
    }
    // 3. A seek: silence everything and chase to the new place.
    if (s.seekPending) {
        ApplyChase(ChaseTo(timeline_, s.seekUs), timeline_, synth_);
        next_ = FirstEventAt(s.seekUs);
        turnedToUs_ = -1;
        fadeLeft_ = 0;
        muted_ = false;
    }
    if (!s.playing) {
        renderPart(0, frames);  // what still sounds dies away
        // If a range played once ended 100 frames before its block did, 120 of the fade's 220
        // frames are left for here.
        if (fadeLeft_ > 0 || muted_) FadeOut(0, frames, scalePart);
        return;
    }
    // 4. Render up to each event's frame (and the range's end), send the
    //    events due there, go on. `f` is the song's frame, `done` the block's.
    fadeLeft_ = 0;
    muted_ = false;
    const LoopSeam* loop = s.loop.get();
    const std::size_t count = timeline_.events.size();
    std::int64_t f = s.frame;
    int done = 0;
    bool finished = false;
    bool stoppedAtRangeEnd = false;
    for (;;) {
        // Equality is enough because rendering below stops exactly at the range's end; a position
        // already past it does not match and plays on. Testing this before the song's end lets a
        // range that ends there turn back.
        if (loop && f == loop->EndFrame()) {
            if (loop->Once()) {
                loop->ReleaseNotes(synth_);
                finished = stoppedAtRangeEnd = true;
                break;
            }
            loop->Turn(timeline_, synth_);
            f = loop->StartFrame();
            next_ = FirstEventAt(loop->StartUs());
            turnedToUs_ = loop->StartUs();
        }
        if (f >= endFrame_) {
            // The end: the last events (note offs, mostly) and no hanging note.
            for (; next_ < count; ++next_) SendEvent(timeline_, timeline_.events[next_], synth_);
            synth_.AllNotesOff();
            finished = true;
            break;
        }
        SendDueEvents(f);
        if (done >= frames) break;
        // The stretch runs to the nearest of block end, song end, next event and range end. From
        // frame 1000, with one event at 1500 and the range's end at 1800, it renders 500 frames,
        // then 300, then turns. SendDueEvents has already sent what falls at f, so each stretch is
        // at least one frame long.
        std::int64_t stop = std::min(f + (frames - done), endFrame_);
        if (next_ < count) stop = std::min(stop, EventFrame(next_));
        if (loop && f < loop->EndFrame()) stop = std::min(stop, loop->EndFrame());
        renderPart(done, static_cast<int>(stop - f));
        done += static_cast<int>(stop - f);
        f = stop;
    }
    if (done < frames) renderPart(done, frames - done);
    if (stoppedAtRangeEnd) {
        fadeLeft_ = fadeFrames_ = kEndFadeFrames;
        FadeOut(done, frames, scalePart);
    }
    // 5. Publish where playing stands, unless the caller sought meanwhile.
    std::lock_guard lock(mutex_);
    // A seek made during this block has already set a new frame and position, which f, belonging
    // to the old place, would overwrite.
    if (shared_.generation != s.generation) return;
    shared_.frame = f;
    if (finished) {
        shared_.playing = false;
        shared_.ms = stoppedAtRangeEnd ? loop->EndMs() : lengthMs_;
    } else {
        shared_.ms = std::min(FrameToMs(f), lengthMs_);
    }
}

}  // namespace platform::sequencer
