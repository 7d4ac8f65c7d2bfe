/*
 * Paints a window's labels and measures single lines of text, both with fonts from the FontCache
 * they are given. The cache makes a font on first request and owns it until its own destruction,
 * so callers select the handles but must not delete them. Equal specs yield the same cached
 * handle.
 */
#include "platform/windows/windowing/gdi_paint.h"

#include "platform/windows/wide_text.h"

namespace platform::windows_backend {

FontCache::~FontCache() {
    for (auto& [key, font] : fonts_) DeleteObject(font);
}

HFONT FontCache::Get(const FontSpec& spec) {
    const auto key = std::make_tuple(spec.name, spec.height, spec.bold);
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second;
    HFONT font = CreateFontW(spec.height, 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, Wide(spec.name).c_str());
    // The stock font stays out of the map: the destructor deletes what is in there, and the next
    // request tries the real font again.
    if (font == nullptr) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts_.emplace(key, font);
    return font;
}

void PaintLabels(HDC dc, FontCache& fonts, const RECT& client, Rgb background, const std::vector<LabelPaint>& labels) {
    const HBRUSH fill = CreateSolidBrush(AsColorRef(background));
    FillRect(dc, &client, fill);
    DeleteObject(fill);

    // Asked for before the loop, so the restore at the end also holds for an empty list.
    const HGDIOBJ previousFont = GetCurrentObject(dc, OBJ_FONT);
    // Labels are drawn in list order, later ones over earlier ones.
    for (const LabelPaint& label : labels) {
        SelectObject(dc, fonts.Get(label.font));
        SetTextColor(dc, AsColorRef(label.color));
        if (label.transparent) {
            SetBkMode(dc, TRANSPARENT);
        } else {
            // An opaque label fills its own rectangle first.
            const RECT area{label.left, label.top, label.left + label.width, label.top + label.height};
            const HBRUSH labelFill = CreateSolidBrush(AsColorRef(label.background));
            FillRect(dc, &area, labelFill);
            DeleteObject(labelFill);
            SetBkMode(dc, TRANSPARENT);
        }
        const std::wstring text = Wide(label.text);
        // Width and height bound only the opaque fill; the text is neither wrapped nor clipped to
        // them.
        TextOutW(dc, label.left, label.top, text.data(), static_cast<int>(text.size()));
    }
    SelectObject(dc, previousFont);
}

void MeasureLine(FontCache& fonts, const FontSpec& font, const std::string& text, int& width, int& height) {
    width = height = 0;
    const HDC dc = GetDC(nullptr);
    if (dc == nullptr) return;
    const HGDIOBJ previous = SelectObject(dc, fonts.Get(font));
    SIZE extent{};
    const std::wstring wide = Wide(text);
    if (GetTextExtentPoint32W(dc, wide.data(), static_cast<int>(wide.size()), &extent)) {
        width = extent.cx;
        height = extent.cy;
    }
    // Where the extent has no height, the font's line height stands in, so an empty text can still
    // measure one line.
    if (height == 0) {
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(dc, &metrics)) height = metrics.tmHeight;
    }
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
}

}  // namespace platform::windows_backend
