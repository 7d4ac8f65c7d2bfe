/*
 * Opens fonts, allocates colours, and measures and draws text through Xft. Measuring and drawing
 * go through two caches, one of fonts and one of colours, which are filled on first use and hold
 * their server resources until they are released. Where a font or colour cannot be had, measuring
 * falls back to a fixed estimate and drawing does nothing, so callers need no error path. The
 * caches must be released before the connection is closed.
 */
#include "platform/linux/windowing/x11_paint.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace platform::linux_backend::x11 {

namespace {

constexpr int kDefaultPixelSize = 11;
constexpr int kEstimatedCharWidth = 6;
constexpr int kEstimatedLineHeight = 13;

// Xft takes lengths as int, so a longer text is cut at INT_MAX instead of wrapping to a negative
// length.
int ClampedLength(const std::string& text) { return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)); }

// Faces of the same widths as a Windows interface font, asked for after it:
// a machine without it then lays text out as the window descriptions
// measured it, rather than in fontconfig's wider default sans. Arial stands
// for its metric twin Liberation Sans through fontconfig's own aliases.
struct StandIns {
    const char* family;
    std::vector<const char*> faces;
};
const std::vector<StandIns> kStandIns = {
    {"MS Sans Serif", {"Microsoft Sans Serif", "Arial", "Liberation Sans"}},
    {"Microsoft Sans Serif", {"Arial", "Liberation Sans"}},
    {"Arial", {"Liberation Sans"}},
};

XftFont* OpenFont(::Display* display, int screen, const char* family, int pixels, bool bold) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    for (const StandIns& entry : kStandIns) {
        if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(entry.family),
                               reinterpret_cast<const FcChar8*>(family)) != 0) {
            continue;
        }
        for (const char* face : entry.faces) {
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
        }
    }
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, static_cast<double>(pixels));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_MEDIUM);
    FcResult result = FcResultNoMatch;
    FcPattern* match = XftFontMatch(display, screen, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return nullptr;
    XftFont* font = XftFontOpenPattern(display, match);  // owns the match from here on
    // Ownership passes to the font only on success, so a match that failed to open is still ours
    // to free.
    if (font == nullptr) FcPatternDestroy(match);
    return font;
}

}  // namespace

// Only the magnitude of the height counts: -13 and 13 both give 13, while 0 gives the default of
// 11.
int PixelSize(const FontSpec& font) {
    if (font.height < 0) return -font.height;
    if (font.height > 0) return font.height;
    return kDefaultPixelSize;
}

void EstimateText(const std::string& text, int& width, int& height) {
    // The length is capped before the multiplication so that the product fits in an int. Ten
    // characters give a width of 60.
    width = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / kEstimatedCharWidth)) * kEstimatedCharWidth;
    height = kEstimatedLineHeight;
}

void Painter::Release() {
    // Once the connection broke nothing is sent: the fonts are left to the
    // connection (Connection::Abandon), and the colours need no freeing.
    if (connection_.Usable()) {
        for (auto& [key, font] : fonts_) XftFontClose(connection_.display(), font);
        for (auto& [rgb, color] : colors_) {
            XftColorFree(connection_.display(), connection_.visual(), connection_.colormap(), &color);
        }
    } else {
        for (auto& [key, font] : fonts_) connection_.Abandon(font);
    }
    // Emptying the caches makes a second call harmless, which is needed because the destructor
    // calls this again after an explicit release. It also lets fonts that were missing be looked
    // up afresh.
    fonts_.clear();
    missingFonts_.clear();
    colors_.clear();
}

XftFont* Painter::Font(const FontSpec& spec) {
    if (!connection_.Usable()) return nullptr;
    // The key holds the resolved pixel size, so heights of -11, 11 and 0 share one entry.
    const FontKey key{spec.name, PixelSize(spec), spec.bold};
    if (auto found = fonts_.find(key); found != fonts_.end()) return found->second;
    if (missingFonts_.count(key) != 0) return nullptr;
    ::Display* display = connection_.display();
    XftFont* font = OpenFont(display, connection_.screen(), spec.name.c_str(), PixelSize(spec), spec.bold);
    // The generic fallback keeps the size and weight and is stored under the requested name, so
    // the failed lookup is not repeated.
    if (font == nullptr) font = OpenFont(display, connection_.screen(), "sans", PixelSize(spec), spec.bold);
    // A failed open is remembered apart, so that it is not retried on every
    // paint: text in that font is then measured by estimate and not drawn.
    if (font == nullptr) {
        missingFonts_.insert(key);
    } else {
        fonts_.emplace(key, font);
    }
    return font;
}

// The pointer refers into the colour map, whose entries do not move when others are added, so it
// stays valid until Release. Unlike a missing font, a failed allocation is not remembered, and the
// next call tries again.
const XftColor* Painter::Color(Rgb rgb) {
    if (!connection_.Usable()) return nullptr;
    if (auto found = colors_.find(rgb); found != colors_.end()) return &found->second;
    XRenderColor value;
    // XRender channels have 16 bits; multiplying by 0x101 repeats the byte, so 0xFF becomes 0xFFFF
    // and 0x80 becomes 0x8080.
    value.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
    value.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
    value.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
    value.alpha = 0xFFFF;
    XftColor color{};
    if (!XftColorAllocValue(connection_.display(), connection_.visual(), connection_.colormap(), &value, &color)) {
        return nullptr;
    }
    return &colors_.emplace(rgb, color).first->second;
}

// Gives 0 when the colour cannot be had, which a caller cannot tell from a real pixel value of 0.
unsigned long Painter::Pixel(Rgb rgb) {
    const XftColor* color = Color(rgb);
    return color != nullptr ? color->pixel : 0;
}

void Painter::Measure(const FontSpec& spec, const std::string& text, int& width, int& height) {
    XftFont* font = Font(spec);
    if (font == nullptr) {
        EstimateText(text, width, height);
        return;
    }
    XGlyphInfo extents{};
    XftTextExtents8(connection_.display(), font, reinterpret_cast<const FcChar8*>(text.data()), ClampedLength(text),
                    &extents);
    // The advance counts trailing spaces, which the width of the inked area would leave out.
    width = extents.xOff;
    height = font->ascent + font->descent;
}

void Painter::DrawText(XftDraw* draw, const FontSpec& spec, Rgb color, int left, int top, const std::string& text) {
    XftFont* font = Font(spec);
    const XftColor* xftColor = Color(color);
    if (draw == nullptr || font == nullptr || xftColor == nullptr || text.empty()) return;
    // Xft positions text by its baseline, hence the added ascent: top 20 with an ascent of 10
    // draws at y = 30. Each byte is taken as one character code, without UTF-8 decoding.
    XftDrawString8(draw, xftColor, font, left, top + font->ascent, reinterpret_cast<const FcChar8*>(text.data()),
                   ClampedLength(text));
}

void Painter::FillRect(XftDraw* draw, Rgb color, int left, int top, int width, int height) {
    const XftColor* xftColor = Color(color);
    // Sizes are checked before the casts below, where -1 would turn into a huge unsigned width.
    if (draw == nullptr || xftColor == nullptr || width <= 0 || height <= 0) return;
    XftDrawRect(draw, xftColor, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

// Later labels cover earlier ones where they overlap. A label's width and height bound only its
// background fill; nothing here clips its text to them.
void Painter::PaintLabels(XftDraw* draw, Rgb background, int width, int height, const std::vector<LabelPaint>& labels) {
    FillRect(draw, background, 0, 0, width, height);
    for (const LabelPaint& label : labels) {
        if (!label.transparent) FillRect(draw, label.background, label.left, label.top, label.width, label.height);
        DrawText(draw, label.font, label.color, label.left, label.top, label.text);
    }
}

}  // namespace platform::linux_backend::x11
