// A synthesizer that records what it is sent and how many frames it has
// rendered by then, for the chase and transport tests.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/sequencer/engine.h"

namespace seq_test {

class RecordingSynth : public platform::sequencer::SynthPort {
public:
    struct Entry {
        long long frame;   // frames rendered before the message
        std::string text;  // "reset", "all notes off", "B0 07 64", "sysex 7E 7F"
    };

    void Reset() override { Log("reset"); }
    void Send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) override {
        char text[16];
        if ((status & 0xE0) == 0xC0)
            std::snprintf(text, sizeof text, "%02X %02X", status, d1);
        else
            std::snprintf(text, sizeof text, "%02X %02X %02X", status, d1, d2);
        Log(text);
    }
    void Sysex(const std::uint8_t* data, std::size_t size) override {
        std::string text = "sysex";
        char b[4];
        for (std::size_t i = 0; i < size; ++i) {
            std::snprintf(b, sizeof b, " %02X", data[i]);
            text += b;
        }
        Log(text);
    }
    void AllNotesOff() override { Log("all notes off"); }
    void RenderS16(std::int16_t*, int count) override { Rendered(count); }
    void RenderFloat(float*, float*, int count) override { Rendered(count); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& e : log) texts.push_back(e.text);
        return texts;
    }

    std::vector<Entry> log;
    long long frames = 0;
    std::vector<int> renderCalls;          // the size of every render call
    std::function<void()> whileRendering;  // runs inside the next render call, once

private:
    void Log(std::string text) { log.push_back(Entry{frames, std::move(text)}); }
    void Rendered(int n) {
        frames += n;
        renderCalls.push_back(n);
        if (whileRendering) {
            auto f = std::move(whileRendering);
            whileRendering = nullptr;
            f();
        }
    }
};

}  // namespace seq_test
