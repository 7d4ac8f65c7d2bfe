/*
 * Plays a timeline of MIDI events through a synthesizer, block by block, sending each event at its
 * own frame. Seek and Play only change the state under the mutex; Render copies that state, works
 * without the lock, and publishes the new position at the end. The synthesizer and next_ are
 * touched only while rendering, so a seek takes effect with the next block.
 */
#include "platform/linux/sequencer/engine.h"

#include <algorithm>
#include <limits>

namespace platform::linux_backend::sequencer {

Engine::Engine(Timeline timeline, SynthPort& synth)
    : timeline_(std::move(timeline)),
      lengthMs_(timeline_.LengthMs()),
      endFrame_(UsToFrame(timeline_.endUs)),
      synth_(synth) {}

// Leaves playback stopped, so Play has to follow. The new position can be read at once, before any
// block has been rendered.
void Engine::Seek(std::int32_t ms) {
    ms = std::clamp(ms, 0, lengthMs_);
    std::lock_guard lock(mutex_);
    shared_.playing = false;
    shared_.seekPending = true;
    shared_.seekUs = std::int64_t{ms} * 1000;
    shared_.frame = UsToFrame(shared_.seekUs);
    shared_.ms = ms;
    ++shared_.generation;
}

void Engine::Play() {
    std::lock_guard lock(mutex_);
    shared_.playing = true;
}

std::int32_t Engine::PositionMs() const {
    std::lock_guard lock(mutex_);
    return shared_.ms;
}

bool Engine::Playing() const {
    std::lock_guard lock(mutex_);
    return shared_.playing;
}

void Engine::RenderS16(std::int16_t* interleaved, int frames) {
    // Offsets count frames and each frame holds two samples, so frame 200 starts at sample 400.
    Render(frames, [&](int offset, int count) { synth_.RenderS16(interleaved + 2 * offset, count); });
}

void Engine::RenderFloat(float* left, float* right, int frames) {
    Render(frames, [&](int offset, int count) { synth_.RenderFloat(left + offset, right + offset, count); });
}

template <class RenderPart>
void Engine::Render(int frames, RenderPart renderPart) {
    // 1. Take what the caller asked for.
    Shared s;
    {
        std::lock_guard lock(mutex_);
        s = shared_;
        shared_.seekPending = false;
    }
    // 2. A seek: silence everything and chase to the new place.
    if (s.seekPending) {
        ApplyChase(ChaseTo(timeline_, s.seekUs), timeline_, synth_);
        const auto& events = timeline_.events;
        // Events at exactly the sought time stay ahead of next_, and the loop below sends them
        // once playing.
        next_ = static_cast<std::size_t>(
            std::lower_bound(events.begin(), events.end(), s.seekUs,
                             [](const MidiEvent& e, std::int64_t us) { return e.us < us; }) -
            events.begin());
    }
    if (!s.playing) {
        renderPart(0, frames);  // what still sounds dies away
        return;
    }
    // 3. Render up to each event's frame, send the events due there, go on.
    const std::size_t count = timeline_.events.size();
    const std::int64_t blockEnd = s.frame + frames;
    std::int64_t f = s.frame;
    bool finished = false;
    for (;;) {
        if (f >= endFrame_) {
            // The end: the last events (note offs, mostly) and no hanging note.
            for (; next_ < count; ++next_) SendEvent(timeline_, timeline_.events[next_], synth_);
            synth_.AllNotesOff();
            finished = true;
            break;
        }
        // Sending everything due at f first makes the next stop lie beyond f, so the loop always
        // advances. With a block of 512 frames from 1000 and an event at 1200, it renders 200
        // frames, sends the event, then renders 312.
        for (; next_ < count && EventFrame(next_) <= f; ++next_) SendEvent(timeline_, timeline_.events[next_], synth_);
        if (f >= blockEnd) break;
        std::int64_t stop = std::min(blockEnd, endFrame_);
        if (next_ < count) stop = std::min(stop, EventFrame(next_));
        renderPart(static_cast<int>(f - s.frame), static_cast<int>(stop - f));
        f = stop;
    }
    if (f < blockEnd) renderPart(static_cast<int>(f - s.frame), static_cast<int>(blockEnd - f));
    // 4. Publish where playing stands, unless the caller sought meanwhile.
    std::lock_guard lock(mutex_);
    // A Seek during rendering has already stored its own position, which must not be overwritten;
    // its seekPending stays set for the next block.
    if (shared_.generation != s.generation) return;
    shared_.frame = f;
    if (finished) {
        shared_.playing = false;
        shared_.ms = lengthMs_;
    } else {
        shared_.ms = std::min(FrameToMs(f), lengthMs_);
    }
}

}  // namespace platform::linux_backend::sequencer
