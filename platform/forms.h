// Forms, labels and timers built from window descriptions.
//
// A form class derives from Form and hands its description to the base;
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

// What a form, label or timer runs on its event (creation, click, tick).
using Handler = std::function<void()>;

enum class BorderStyle { None, Single };
enum class Position { Designed, ScreenCenter };
enum class WindowState { Normal, Minimized, Maximized };

// ---------------------------------------------------------------- descriptions

struct LabelDescription {
    std::string name;
    int left = 0, top = 0, width = 0, height = 0;
    std::string caption;
    bool parentFont = true;  // false: `font` is the label's own
    FontSpec font;
    bool transparent = true;
    bool parentColor = true;  // false: `color` is the label's own (clNone: none)
    bool colorNone = false;
    // The font's size is made smaller, where the faces of this system need
    // it, until the text fits width x height.
    bool fitToBox = false;
};

// `font` at the largest size not above its own at which `text` measures at
// most `width` x `height` on the display; the smallest size tried when none
// fits.
FontSpec FitFontToBox(Windowing& windowing, const FontSpec& font, const std::string& text, int width, int height);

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
    BorderStyle borderStyle = BorderStyle::None;
    int left = 0, top = 0;
    int clientWidth = 0, clientHeight = 0;
    Position position = Position::Designed;
    WindowState windowState = WindowState::Normal;
    bool visible = false;
    std::string caption;
    FontSpec font;
    int pixelsPerInch = 96;
    Rgb color = kButtonFace;
    std::vector<LabelDescription> labels;
    std::vector<TimerDescription> timers;
    std::vector<MediaPlayerDescription> mediaPlayers;
};

class Form;

// ---------------------------------------------------------------- parts

class Label {
public:
    Label(Form& owner, const LabelDescription& description);
    const std::string& Name() const { return description_.name; }
    const std::string& Caption() const { return description_.caption; }
    int Left() const { return description_.left; }
    int Top() const { return description_.top; }
    // Labels size themselves to their text.
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Contains(int x, int y) const;
    LabelPaint Paint() const;

    Handler OnClick;

private:
    Form& owner_;
    LabelDescription description_;
    FontSpec font_;  // as painted: the window's or its own, fitted to its box
    int width_ = 0, height_ = 0;
};

// Ticks are messages of the GUI thread, delivered by the application's
// message loop, its message pumping and inside modal boxes.
class Timer {
public:
    explicit Timer(const TimerDescription& description);
    ~Timer();
    const std::string& Name() const { return name_; }
    unsigned Interval() const { return interval_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    Handler OnTimer;

private:
    friend class Application;
    std::string name_;
    unsigned interval_;
    bool enabled_;
    std::int64_t due_ = 0;
    bool running_ = false;  // a tick is being handled
};

class MediaPlayer;

// ---------------------------------------------------------------- form

class Form {
public:
    explicit Form(const FormDescription& description);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string& Name() const { return description_.name; }

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    WindowState State() const { return state_; }
    void SetState(WindowState state);

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);

    const std::string& Caption() const { return caption_; }
    // Also the window's title, except for a main form that carries the
    // application title in its place.
    void SetCaption(const std::string& caption);

    // Runs the form's click handler.
    void Click();

    WindowId Handle() const { return window_; }

    Handler OnCreate;
    Handler OnClick;

protected:
    Label* FindLabel(const std::string& name);
    Timer* FindTimer(const std::string& name);
    MediaPlayer* FindMediaPlayer(const std::string& name);
    // Closes the form's media players: their music stops at once.
    void CloseMediaPlayers();

private:
    friend class Application;
    friend class Label;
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
    // The main form where the desktop's taskbar button is its own.
    bool CarriesApplicationTitle() const;

    FormDescription description_;
    std::vector<std::unique_ptr<Label>> labels_;
    std::vector<std::unique_ptr<Timer>> timers_;
    std::vector<std::unique_ptr<MediaPlayer>> players_;
    WindowId window_ = 0;
    bool visible_ = false;
    bool shownOnce_ = false;
    WindowState state_ = WindowState::Normal;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    std::string caption_;

    // Click tracking: the part under the last press (-1 the form itself,
    // -2 nothing) and the time of the last click, for double clicks.
    int pressTarget_ = -2;
    int lastClickTarget_ = -2;
    std::int64_t lastClickTime_ = -1000000;
};

}  // namespace platform
