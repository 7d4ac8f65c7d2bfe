// Forms, labels and timers built from window descriptions.
//
// A form class derives from TForm and hands its description to the base;
// the parts it declares are created from the description and found by name.
// Clicks: a press and a release of the left button inside the same label, or
// inside the form outside every label, make one click; the second press of a
// double click makes none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

enum class TBorderStyle { bsNone, bsSingle };
enum class TPosition { poDesigned, poScreenCenter };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

// ---------------------------------------------------------------- descriptions

struct LabelDescription {
    std::string name;
    int left = 0, top = 0, width = 0, height = 0;
    std::string caption;
    bool parentFont = true;  // false: `font` is the label's own
    FontSpec font;
    bool transparent = true;
    bool parentColor = true; // false: `color` is the label's own (clNone: none)
    bool colorNone = false;
};

struct TimerDescription {
    std::string name;
    unsigned interval = 1000;
    bool enabled = true;
};

struct MediaPlayerDescription {
    std::string name;
    int left = 0, top = 0, width = 0, height = 0;
    bool visible = false;
    bool autoOpen = false;
    bool autoRewind = true;
    bool shareable = false;
};

struct FormDescription {
    std::string name;
    TBorderStyle borderStyle = TBorderStyle::bsNone;
    int left = 0, top = 0;
    int clientWidth = 0, clientHeight = 0;
    TPosition position = TPosition::poDesigned;
    TWindowState windowState = TWindowState::wsNormal;
    bool visible = false;
    std::string caption;
    FontSpec font;
    int pixelsPerInch = 96;
    Rgb color = kButtonFace;
    std::vector<LabelDescription> labels;
    std::vector<TimerDescription> timers;
    std::vector<MediaPlayerDescription> mediaPlayers;
};

class TForm;

// ---------------------------------------------------------------- parts

class TLabel : public TObject {
public:
    TLabel(TForm& owner, const LabelDescription& description);
    const std::string& Name() const { return description_.name; }
    const std::string& Caption() const { return description_.caption; }
    int Left() const { return description_.left; }
    int Top() const { return description_.top; }
    // Labels size themselves to their text.
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Contains(int x, int y) const;
    LabelPaint Paint() const;

    TNotifyEvent OnClick;

private:
    TForm& owner_;
    LabelDescription description_;
    int width_ = 0, height_ = 0;
};

// Ticks are messages of the GUI thread, delivered by the application's
// message loop, its message pumping and inside modal boxes.
class TTimer : public TObject {
public:
    explicit TTimer(const TimerDescription& description);
    ~TTimer() override;
    const std::string& Name() const { return name_; }
    unsigned Interval() const { return interval_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    TNotifyEvent OnTimer;

private:
    friend class TApplication;
    std::string name_;
    unsigned interval_;
    bool enabled_;
    std::int64_t due_ = 0;
    bool running_ = false;  // a tick is being handled
};

class TMediaPlayer;

// ---------------------------------------------------------------- form

class TForm : public TObject {
public:
    explicit TForm(const FormDescription& description);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    const std::string& Name() const { return description_.name; }

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    TWindowState WindowState() const { return state_; }
    void SetWindowState(TWindowState state);

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption) { caption_ = caption; }

    // Runs the form's click handler.
    void Click();

    WindowId Handle() const { return window_; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnClick;

protected:
    TLabel* FindLabel(const std::string& name);
    TTimer* FindTimer(const std::string& name);
    TMediaPlayer* FindMediaPlayer(const std::string& name);

private:
    friend class TApplication;
    friend class TLabel;
    // Creates the window and the parts, arms the timers, then runs OnCreate.
    void Load();
    void HandleEvent(const Event& event);
    void ApplyBounds();
    void Repaint();
    void ShowWindowNow();
    ShowState CurrentShowState() const;
    // The main form went to the taskbar through the desktop (or came back):
    // a shown form goes away with it and comes back with it, its visibility
    // flag and state untouched, as windows owned by a minimized one do.
    void FollowMainForm(bool minimized);

    FormDescription description_;
    std::vector<std::unique_ptr<TLabel>> labels_;
    std::vector<std::unique_ptr<TTimer>> timers_;
    std::vector<std::unique_ptr<TMediaPlayer>> players_;
    WindowId window_ = 0;
    bool visible_ = false;
    bool shownOnce_ = false;
    TWindowState state_ = TWindowState::wsNormal;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    std::string caption_;

    // Click tracking: the part under the last press (-1 the form itself,
    // -2 nothing) and the time of the last click, for double clicks.
    int pressTarget_ = -2;
    int lastClickTarget_ = -2;
    std::int64_t lastClickTime_ = -1000000;
};

}  // namespace platform
