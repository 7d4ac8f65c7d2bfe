// Fonts, colours and text drawing with Xft.
#pragma once

#include "platform/linux/windowing/x11_display.h"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/backend.h"

namespace platform::linux_backend::x11 {

// The character size in pixels that a font's height asks for.
int PixelSize(const FontSpec& font);

// Extent of a text when no display can measure it.
void EstimateText(const std::string& text, int& width, int& height);

class Painter {
public:
    explicit Painter(Connection& connection) : connection_(connection) {}
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    ~Painter() { Release(); }

    // Closes every font and frees every colour; the connection stays open.
    void Release();

    // The font for a spec, opened once; null when fontconfig finds none (or
    // none can be opened), which is not tried again.
    XftFont* Font(const FontSpec& spec);
    const XftColor* Color(Rgb rgb);
    unsigned long Pixel(Rgb rgb);

    // Width (advance) and height (ascent + descent) of one line of text.
    void Measure(const FontSpec& spec, const std::string& text, int& width, int& height);
    // Draws one line with the top of its text box at `top`.
    void DrawText(XftDraw* draw, const FontSpec& spec, Rgb color, int left, int top, const std::string& text);
    void FillRect(XftDraw* draw, Rgb color, int left, int top, int width, int height);

    // Fills the background, then paints the labels in order.
    void PaintLabels(XftDraw* draw, Rgb background, int width, int height, const std::vector<LabelPaint>& labels);

private:
    using FontKey = std::tuple<std::string, int, bool>;

    Connection& connection_;
    std::map<FontKey, XftFont*> fonts_;  // every one open
    std::set<FontKey> missingFonts_;     // those that fontconfig found none for
    std::map<Rgb, XftColor> colors_;
};

}  // namespace platform::linux_backend::x11
