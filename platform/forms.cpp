/*
 * Builds a form and its parts from a description and keeps its window in step with the form's own
 * fields. The constructor only makes the parts; Load then opens the window, arms the timers and
 * runs OnCreate. Until that point window_ is 0, and setters merely record values that Load uses
 * later. Setters push changes out to the windowing layer, while HandleEvent brings moves, state
 * changes and clicks back in.
 */
#include "platform/forms.h"

#include <algorithm>

#include "platform/application.h"
#include "platform/media_player.h"

namespace platform {

namespace {

Windowing& Win() { return CurrentBackend().windowing(); }

// Two presses on the same part within this time make a double click.
constexpr std::int64_t kDoubleClickMs = 500;
// Both marks are negative so that they can share an int with label indexes, which start at 0.
constexpr int kForm = -1;
constexpr int kNothing = -2;
// Below this a text is no longer read: a label's font is never fitted smaller.
constexpr int kSmallestFittedSize = 6;

}  // namespace

// ---------------------------------------------------------------- label

FontSpec FitFontToBox(Windowing& windowing, const FontSpec& font, const std::string& text, int width, int height) {
    // Sizes are character heights in pixels: a negative height.
    const int own = font.height < 0 ? -font.height : (font.height > 0 ? font.height : 11);
    // Sizes are tried downwards one pixel at a time and the first that fits wins: a height of -12
    // is tried at 12, 11, 10 and so on to 6. A height of 0 starts at 11.
    FontSpec fitted = font;
    for (int size = own; size >= kSmallestFittedSize; --size) {
        fitted.height = -size;
        int textWidth = 0, textHeight = 0;
        windowing.MeasureText(fitted, text, textWidth, textHeight);
        // When the font's own size fits, it is returned untouched, so a positive height of 14
        // stays 14 and does not become -14.
        if (textWidth <= width && textHeight <= height) return size == own ? font : fitted;
    }
    // Reached with size 6 when nothing fitted. If the font started below 6 the loop never ran, and
    // the font comes back unchanged.
    return fitted;
}

Label::Label(Form& owner, const LabelDescription& description)
    : owner_(owner),
      description_(description),
      font_(description.parentFont ? owner.description_.font : description.font),
      width_(description.width),
      height_(description.height) {
    // Without a display the described width and height stay in force. With one, fitting must come
    // before the final measurement, because that measurement sets the area that Contains tests for
    // clicks.
    if (Win().Available()) {
        if (description_.fitToBox) {
            font_ = FitFontToBox(Win(), font_, description_.caption, description_.width, description_.height);
        }
        Win().MeasureText(font_, description_.caption, width_, height_);
    }
}

bool Label::Contains(int x, int y) const {
    // The right and bottom edges are outside: a label at left 10 with width 20 covers x from 10 to
    // 29.
    return x >= Left() && x < Left() + width_ && y >= Top() && y < Top() + height_;
}

LabelPaint Label::Paint() const {
    LabelPaint paint;
    paint.left = description_.left;
    paint.top = description_.top;
    paint.text = description_.caption;
    paint.font = font_;
    paint.transparent = description_.transparent;
    paint.width = width_;
    paint.height = height_;
    paint.background = owner_.description_.color;
    return paint;
}

// ---------------------------------------------------------------- timer

Timer::Timer(const TimerDescription& description)
    : name_(description.name), interval_(description.interval), enabled_(description.enabled) {}

// The application must not keep a pointer to a destroyed timer. It may itself be gone by now,
// hence the test.
Timer::~Timer() {
    if (Application* application = CurrentApplication()) application->UnregisterTimer(this);
}

void Timer::SetEnabled(bool enabled) {
    // The flag is kept even when there is no application; Load registers the timers whose flag is
    // set.
    enabled_ = enabled;
    Application* application = CurrentApplication();
    if (application == nullptr) return;
    if (enabled) {
        application->RegisterTimer(this);
    } else {
        application->UnregisterTimer(this);
    }
}

// ---------------------------------------------------------------- form

Form::Form(const FormDescription& description)
    : description_(description),
      visible_(false),
      state_(description.windowState),
      left_(description.left),
      top_(description.top),
      width_(description.clientWidth),
      height_(description.clientHeight),
      caption_(description.caption) {
    // Labels read the owner's description_ while being built, so it has to be filled in already.
    // Their order here is also the painting order, which HandleEvent relies on to find the topmost
    // one.
    for (const LabelDescription& label : description_.labels) {
        labels_.push_back(std::make_unique<Label>(*this, label));
    }
    for (const TimerDescription& timer : description_.timers) {
        timers_.push_back(std::make_unique<Timer>(timer));
    }
    for (const MediaPlayerDescription& player : description_.mediaPlayers) {
        players_.push_back(std::make_unique<MediaPlayer>(player));
    }
}

Form::~Form() {
    players_.clear();  // closes their devices
    timers_.clear();
    if (window_ != 0) Win().DestroyWindow(window_);
}

Label* Form::FindLabel(const std::string& name) {
    for (auto& label : labels_) {
        if (label->Name() == name) return label.get();
    }
    return nullptr;
}

Timer* Form::FindTimer(const std::string& name) {
    for (auto& timer : timers_) {
        if (timer->Name() == name) return timer.get();
    }
    return nullptr;
}

MediaPlayer* Form::FindMediaPlayer(const std::string& name) {
    for (auto& player : players_) {
        if (player->Name() == name) return player.get();
    }
    return nullptr;
}

void Form::CloseMediaPlayers() {
    for (auto& player : players_) player->Close();
}

bool Form::CarriesApplicationTitle() const {
    const Application* application = CurrentApplication();
    return application != nullptr && application->MainForm() == this && !Win().TaskbarButtonIsTheApplicationWindows();
}

void Form::SetCaption(const std::string& caption) {
    caption_ = caption;
    // Where the window shows the application title, only caption_ changes, and Caption still
    // returns the new text.
    if (window_ != 0 && !CarriesApplicationTitle()) Win().SetTitle(window_, caption_);
}

void Form::Load() {
    Application* application = CurrentApplication();
    if (Win().Available()) {
        const bool main = application != nullptr && application->MainForm() == this;
        WindowSpec spec;
        spec.title = CarriesApplicationTitle() ? application->Title() : caption_;
        spec.left = left_;
        spec.top = top_;
        spec.width = width_;
        spec.height = height_;
        spec.showInTaskbar = main;
        spec.background = description_.color;
        window_ = Win().OpenWindow(spec);
        Repaint();
    }
    // Timers are registered before OnCreate runs, so a handler that disables one really takes it
    // off the application's list.
    for (auto& timer : timers_) {
        if (timer->Enabled() && application != nullptr) application->RegisterTimer(timer.get());
    }
    if (application != nullptr) application->Dispatch(OnCreate);
    // Showing comes last, so what OnCreate changes is in place when the window appears. If
    // OnCreate has already shown the form, this call does nothing.
    if (description_.visible) SetVisible(true);
}

void Form::Repaint() {
    if (window_ == 0) return;
    std::vector<LabelPaint> paints;
    for (auto& label : labels_) paints.push_back(label->Paint());
    Win().SetLabels(window_, paints);
}

void Form::ApplyBounds() {
    if (window_ != 0) Win().SetBounds(window_, left_, top_, width_, height_);
}

void Form::SetLeft(int value) {
    left_ = value;
    ApplyBounds();
}

void Form::SetTop(int value) {
    top_ = value;
    ApplyBounds();
}

void Form::SetWidth(int value) {
    width_ = value;
    ApplyBounds();
}

void Form::SetHeight(int value) {
    height_ = value;
    ApplyBounds();
}

ShowState Form::CurrentShowState() const {
    switch (state_) {
        case WindowState::Minimized: return ShowState::Minimized;
        case WindowState::Maximized: return ShowState::Maximized;
        case WindowState::Normal: break;
    }
    return ShowState::Normal;
}

// Maps the window in its current state; a screen-centred form is centred
// the first time it is shown and never again.
void Form::ShowWindowNow() {
    if (!shownOnce_) {
        shownOnce_ = true;
        if (description_.position == Position::ScreenCenter) {
            int screenWidth = 0, screenHeight = 0;
            Win().ScreenSize(screenWidth, screenHeight);
            // A form 800 wide on a screen of 1920 gets left 560. One of 1024 on a screen of 800
            // would get -112, which is raised to 0 to keep its top left corner in view.
            left_ = std::max(0, (screenWidth - width_) / 2);
            top_ = std::max(0, (screenHeight - height_) / 2);
            ApplyBounds();
        }
    }
    if (window_ != 0) Win().Show(window_, CurrentShowState());
}

void Form::FollowMainForm(bool minimized) {
    // A form that is hidden by its own flag must not reappear when the main form comes back.
    if (!visible_ || window_ == 0) return;
    Win().Show(window_, minimized ? ShowState::Hidden : CurrentShowState());
}

void Form::SetVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (visible) {
        ShowWindowNow();
    } else if (window_ != 0) {
        Win().Show(window_, ShowState::Hidden);
    }
}

void Form::SetState(WindowState state) {
    if (state == state_) return;
    state_ = state;
    // A hidden form only notes the new state; ShowWindowNow applies it when the form is next
    // shown.
    if (visible_ && window_ != 0) Win().Show(window_, CurrentShowState());
}

void Form::Click() {
    if (OnClick) OnClick();
}

void Form::HandleEvent(const Event& event) {
    auto partAt = [&](int x, int y) {
        // The part drawn last lies on top.
        for (int i = static_cast<int>(labels_.size()) - 1; i >= 0; --i) {
            if (labels_[static_cast<std::size_t>(i)]->Contains(x, y)) return i;
        }
        return kForm;
    };
    // A release is tested against the part that was pressed, not against whatever lies on top at
    // that point.
    auto inside = [&](int target, int x, int y) {
        if (target == kForm) {
            // A maximized window fills the screen's work area, whatever its own size.
            int width = width_, height = height_;
            if (state_ == WindowState::Maximized) Win().ScreenSize(width, height);
            return x >= 0 && y >= 0 && x < width && y < height;
        }
        return labels_[static_cast<std::size_t>(target)]->Contains(x, y);
    };

    switch (event.kind) {
        case EventKind::ButtonPress: {
            const int target = partAt(event.x, event.y);
            const std::int64_t now = CurrentBackend().system().NowMs();
            // For presses on one label at 1000, 1400 and 1700 ms, the first can click, the second
            // completes a double click and the third starts afresh, because the second cleared
            // lastClickTarget_. That cleared value is -2, which partAt never returns, so it
            // matches no press.
            if (target == lastClickTarget_ && now - lastClickTime_ <= kDoubleClickMs) {
                // The second press of a double click makes no further click.
                pressTarget_ = kNothing;
                lastClickTarget_ = kNothing;
            } else {
                pressTarget_ = target;
                lastClickTarget_ = target;
                lastClickTime_ = now;
            }
            break;
        }
        case EventKind::ButtonRelease: {
            const int target = pressTarget_;
            // Cleared before any handler runs, so that events handled while the handler is busy do
            // not find the old press.
            pressTarget_ = kNothing;
            if (target == kNothing || !inside(target, event.x, event.y)) break;
            Application* application = CurrentApplication();
            if (application == nullptr) break;
            if (target == kForm) {
                application->Dispatch([this] { Click(); });
            } else {
                application->Dispatch(labels_[static_cast<std::size_t>(target)]->OnClick);
            }
            break;
        }
        case EventKind::Moved:
            // Only noted: the window already stands there.
            left_ = event.x;
            top_ = event.y;
            break;
        case EventKind::StateChanged:
            // The user restored or minimized the window through the desktop.
            if (event.state == ShowState::Minimized) {
                state_ = WindowState::Minimized;
            } else if (event.state == ShowState::Normal || event.state == ShowState::Maximized) {
                state_ = event.state == ShowState::Normal ? WindowState::Normal : WindowState::Maximized;
                // A window that the desktop restores is on screen, so the flag must agree, or a
                // later Hide would return without doing anything.
                visible_ = true;
            } else {
                break;
            }
            if (Application* application = CurrentApplication();
                application != nullptr && application->MainForm() == this) {
                // Called after state_ is updated, so the application finds the main form already
                // in its new state.
                application->MainFormStateChanged(state_ == WindowState::Minimized);
            }
            break;
        default: break;
    }
}

}  // namespace platform
