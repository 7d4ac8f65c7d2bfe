// Fonts and label painting with GDI.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/windows/win32.h"

namespace platform::windows_backend {

// The fonts of the labels, each made once and kept until the cache goes.
class FontCache {
public:
    FontCache() = default;
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The font, or the system's default GUI font when it cannot be made.
    HFONT Get(const FontSpec& spec);

private:
    std::map<std::tuple<std::string, int, bool>, HFONT> fonts_;
};

// Fills the client area with the background and draws the labels on it, in
// their order.
void PaintLabels(HDC dc, FontCache& fonts, const RECT& client, Rgb background, const std::vector<LabelPaint>& labels);

// The extent of one line of text.
void MeasureLine(FontCache& fonts, const FontSpec& font, const std::string& text, int& width, int& height);

}  // namespace platform::windows_backend
