/*
 * Runs the program's message loop and looks after the forms, boxes and timers that live in it.
 * RunProgram creates the Application, calls start-up and turns an escaping standard exception into
 * an error box and exit code 1. Run, ProcessMessages and ShowBox all wait through
 * HandleOneMessage, which takes one event, quit or timer tick at a time. Terminate merely counts a
 * pending quit; taking it sets terminated_, which nothing here clears again. Window and system
 * calls go to the current backend, so one must be installed beforehand.
 */
#include "platform/application.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/errors.h"
#include "platform/text.h"

namespace platform {

namespace {

// The application object while RunProgram runs.
Application* current = nullptr;

Windowing& Win() { return CurrentBackend().windowing(); }
System& Sys() { return CurrentBackend().system(); }

// Keeps a box text of several lines on one line of the diagnostic output.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

Application* CurrentApplication() { return current; }

// "KELVORIX.EXE" becomes "Kelvorix": the name is cut at its first dot and everything after the
// first character is made lower case. That first character stays as it is, so "kelvorix.exe" gives
// "kelvorix".
std::string DefaultTitle(const std::string& executablePath) {
    std::string name = ExtractFileName(executablePath);
    name = name.substr(0, name.find('.'));
    // A name that starts with a dot is empty by now, and substr(1) on an empty string would throw.
    if (name.empty()) return name;
    return name.substr(0, 1) + LowerCase(name.substr(1));
}

void HideWindow(WindowId window) {
    if (window == 0 || !Win().Available()) return;
    Win().Show(window, ShowState::Hidden);
}

// ---------------------------------------------------------------- application

Application::Application() : title_(DefaultTitle(Sys().ExecutablePath())) {}

// Forms go first, while the application window still exists. The timer callback is removed before
// that window is destroyed because it holds this object's address.
Application::~Application() {
    DestroyForms();
    for (WindowId box : openBoxes_) Win().CloseBox(box);
    if (handle_ != 0) {
        Win().SetSystemLoopTimers(nullptr);
        Win().DestroyWindow(handle_);
    }
}

void Application::SetTitle(const std::string& title) {
    title_ = title;
    if (handle_ != 0) Win().SetTitle(handle_, title_);
    if (mainForm_ != nullptr && mainForm_->Handle() != 0 && mainForm_->CarriesApplicationTitle()) {
        Win().SetTitle(mainForm_->Handle(), title_);
    }
}

// Opens the application window on first use, with whatever title is set by then. Without a
// display, or when opening fails, the result is 0 and a later call tries again.
WindowId Application::Handle() {
    if (handle_ == 0 && Win().Available()) {
        WindowSpec spec;
        spec.title = title_;
        spec.applicationWindow = true;
        spec.width = spec.height = 1;
        handle_ = Win().OpenWindow(spec);
        if (handle_ != 0) Win().SetSystemLoopTimers([this] { return RunTimersInSystemLoop(); });
    }
    return handle_;
}

bool Application::OwnsWindow(WindowId window) const {
    // Needed because handle_ and a form's handle can themselves be 0 while no window is open; 0
    // would otherwise count as ours.
    if (window == 0) return false;
    if (window == handle_) return true;
    return FormOfWindow(window) != nullptr;
}

Form* Application::FormOfWindow(WindowId window) const {
    for (const OwnedForm& owned : forms_) {
        if (owned.form->Handle() == window) return owned.form;
    }
    return nullptr;
}

void Application::MainFormStateChanged(bool minimized) {
    for (const OwnedForm& owned : forms_) {
        if (owned.form != mainForm_) owned.form->FollowMainForm(minimized);
    }
}

void Application::Initialize() { Handle(); }

void Application::Adopt(Form* form, std::function<void()> forget) {
    forms_.push_back({form, std::move(forget)});
    // The first form adopted becomes the main form, so the order in which start-up creates forms
    // matters. This is set before Load, which can then already rely on it.
    if (mainForm_ == nullptr) mainForm_ = form;
    form->Load();
}

void Application::DestroyForms() {
    // The music stops first: destroying a window may wait for the display.
    for (const OwnedForm& owned : forms_) owned.form->CloseMediaPlayers();
    // Newest first. Each form leaves the list before it is deleted, so that a lookup made during
    // its destruction cannot find it; forget runs once the form is gone.
    while (!forms_.empty()) {
        OwnedForm owned = forms_.back();
        forms_.pop_back();
        if (owned.form == mainForm_) mainForm_ = nullptr;
        delete owned.form;
        owned.forget();
    }
}

void Application::RegisterTimer(Timer* timer) {
    // Registering a timer again adds no second entry but restarts its interval from now.
    if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) timers_.push_back(timer);
    timer->due_ = Sys().NowMs() + timer->interval_;
}

void Application::UnregisterTimer(Timer* timer) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

// ---------------------------------------------------------------- messages

void Application::Terminate() { ++pendingQuits_; }

void Application::Run() {
    if (mainForm_ != nullptr) {
        // The first main form to be shown in its normal state is shown as
        // the program's starter asked: maximized, or as its minimized taskbar
        // button, restored later in its normal state.
        if (!startRequestTaken_ && mainForm_->State() == WindowState::Normal && Win().Available()) {
            startRequestTaken_ = true;
            const std::optional<ShowState> request = Win().StartShowRequest();
            if (request == ShowState::Maximized) mainForm_->SetState(WindowState::Maximized);
            if (request == ShowState::Minimized) mainForm_->SetState(WindowState::Minimized);
        }
        if (mainForm_->State() == WindowState::Minimized) {
            mainForm_->ShowWindowNow();
        } else {
            mainForm_->SetVisible(true);
            // Without a display its text goes to standard error, as a box's does.
            if (!Win().Available()) {
                for (const auto& label : mainForm_->labels_) Sys().WriteDiagnostic(label->Caption());
            }
        }
    }
    // At least one message is handled even if terminated_ is already set.
    do {
        HandleOneMessage(-1);
    } while (!terminated_);
}

void Application::ProcessMessages() {
    while (HandleOneMessage(0) != Taken::Nothing) {
    }
}

int Application::MsUntilNextTimer() {
    int wait = INT_MAX;
    const std::int64_t now = Sys().NowMs();
    for (const Timer* timer : timers_) {
        if (!timer->enabled_) continue;
        // An overdue timer counts as 0 ms away, never as a negative wait; INT_MAX as the result
        // means that no timer is enabled.
        const std::int64_t left = std::max<std::int64_t>(0, timer->due_ - now);
        wait = std::min<int>(wait, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
    }
    return wait;
}

bool Application::FireDueTimer() {
    const std::int64_t now = Sys().NowMs();
    Timer* due = nullptr;
    for (Timer* timer : timers_) {
        // The timer overdue longest wins; on a tie, the one registered earlier.
        if (timer->enabled_ && timer->due_ <= now && (due == nullptr || timer->due_ < due->due_)) due = timer;
    }
    if (due == nullptr) return false;
    due->due_ += due->interval_;
    // Adding the interval keeps the rhythm, and missed ticks are dropped instead of made up. With
    // interval 250 and due time 1000, a tick at 1100 sets 1250; one at 1600 sets 1850. The new
    // time is set before the handler runs, because a box shown there runs the timers again.
    if (due->due_ <= now) due->due_ = now + due->interval_;
    Dispatch(due->OnTimer);
    return true;
}

// The due timers, each once, as the program's own loop would fire them; none
// after a terminate request, which is to end the system's loop so that the
// program's loop takes the quit message.
TimerStep Application::RunTimersInSystemLoop() {
    // The bound keeps a timer that falls due again and again from holding up the system's loop.
    for (std::size_t fired = 0; fired < timers_.size(); ++fired) {
        if (pendingQuits_ > 0 || terminated_ || !FireDueTimer()) break;
    }
    TimerStep step;
    step.ending = pendingQuits_ > 0 || terminated_;
    const int wait = MsUntilNextTimer();
    step.nextDueMs = wait == INT_MAX ? -1 : wait;
    return step;
}

// Input and messages posted by others come first, then the quit message
// posted by Terminate, then timer ticks.
Application::Taken Application::HandleOneMessage(int timeoutMs) {
    const std::int64_t start = Sys().NowMs();
    for (;;) {
        Event event;
        const bool display = Win().Available();
        // Only a poll: a timeout of 0 takes what has already arrived, so that the quit and timer
        // checks below get their turn.
        if (display && Win().WaitEvent(event, 0)) return Dispatched(event);
        if (Sys().EndRequested()) {
            terminated_ = true;
            return Taken::Quit;
        }
        if (pendingQuits_ > 0) {
            --pendingQuits_;
            terminated_ = true;
            return Taken::Quit;
        }
        if (FireDueTimer()) return Taken::Other;

        int wait = MsUntilNextTimer();
        if (timeoutMs >= 0) {
            const std::int64_t left = timeoutMs - (Sys().NowMs() - start);
            if (left <= 0) return Taken::Nothing;
            // Sleep no longer than the caller's time allows, even if the next timer is further
            // off.
            wait = static_cast<int>(std::min<std::int64_t>(wait, left));
        }
        if (wait == INT_MAX && !display) {
            // Nothing can ever arrive: no display, no timer, no quit.
            terminated_ = true;
            return Taken::Quit;
        }
        if (display) {
            // -1 waits without limit, when neither a timer nor a timeout sets an end. If nothing
            // arrives in time, the next pass fires the timer that has come due.
            if (Win().WaitEvent(event, wait == INT_MAX ? -1 : wait)) return Dispatched(event);
        } else {
            Sys().SleepMs(wait);
        }
    }
}

Application::Taken Application::Dispatched(const Event& event) {
    DispatchEvent(event);
    return event.kind == EventKind::Quit ? Taken::Quit : Taken::Other;
}

void Application::DispatchEvent(const Event& event) {
    switch (event.kind) {
        case EventKind::Quit: terminated_ = true; break;
        case EventKind::DisplayLost:
            // Nothing can be shown or clicked any more: end as if asked to.
            terminated_ = true;
            // Every waiting box is marked closed so that its ShowBox loop ends, and leaves
            // openBoxes_ so that CloseBox is not called for it.
            closedBoxes_.insert(closedBoxes_.end(), openBoxes_.begin(), openBoxes_.end());
            openBoxes_.clear();
            break;
        case EventKind::BoxClosed: closedBoxes_.push_back(event.window); break;
        case EventKind::ButtonPress:
        case EventKind::ButtonRelease:
        case EventKind::StateChanged:
        case EventKind::Moved:
            if (Form* form = FormOfWindow(event.window)) form->HandleEvent(event);
            break;
        case EventKind::Expose: break;
    }
}

// ---------------------------------------------------------------- boxes

BoxAnswer Application::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons) {
    (void)buttons;  // OK is the only button there is
    // Written before the display is checked, so the text is reported even when no box can be
    // opened.
    Sys().WriteDiagnostic(caption + ": " + OneLine(text));
    if (!Win().Available()) return BoxAnswer::Ok;
    Handle();
    const WindowId box = Win().OpenBox(caption, text, icon);
    if (box == 0) return BoxAnswer::Ok;
    openBoxes_.push_back(box);

    // The box's own loop: timers tick and windows answer while it waits. A
    // quit message taken here ends the box; the terminated state that it
    // leaves then ends the outer loop.
    auto closed = [&] { return std::find(closedBoxes_.begin(), closedBoxes_.end(), box) != closedBoxes_.end(); };
    // Boxes can nest when a timer handler shows one. The inner loop may then receive the closing
    // of the outer box, which stays in closedBoxes_ until the outer loop looks.
    while (!closed()) {
        if (HandleOneMessage(-1) == Taken::Quit) break;
    }

    closedBoxes_.erase(std::remove(closedBoxes_.begin(), closedBoxes_.end(), box), closedBoxes_.end());
    // Still listed after a quit or an ordinary closing, but not after the display was lost.
    if (std::find(openBoxes_.begin(), openBoxes_.end(), box) != openBoxes_.end()) {
        openBoxes_.erase(std::remove(openBoxes_.begin(), openBoxes_.end(), box), openBoxes_.end());
        Win().CloseBox(box);
    }
    return BoxAnswer::Ok;
}

void Application::ShowException(const std::exception& error) {
    const auto* own = dynamic_cast<const Exception*>(&error);
    std::string message = own != nullptr ? own->Message() : error.what();
    // A full stop is added only after a character above '.' in byte order: "Disk full" gets one,
    // "Stop!" does not. The unsigned cast makes bytes above 127 count as above it too.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    ShowBox(message, title_, BoxIcon::Error);
}

void Application::Dispatch(const Handler& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (const std::exception& error) {
        // The error ends this handler only; the message loop goes on after the box.
        ShowException(error);
    }
}

// ---------------------------------------------------------------- program

namespace {

// " at 0001A2B3": where the code that raised the error lies in its module,
// or nothing where the system cannot tell.
std::string RaisedAtText(const void* raisedAt) {
    std::uintptr_t offset = 0;
    if (raisedAt == nullptr || !Sys().ModuleOffset(raisedAt, offset)) return "";
    // Two hex digits for each byte and the closing zero: 17 characters for an 8-byte offset.
    char digits[2 * sizeof offset + 1];
    std::snprintf(digits, sizeof digits, "%08llX", static_cast<unsigned long long>(offset));
    return std::string(" at ") + digits;
}

void ShowFatalError(Application& app, const char* kind, const std::string& message, const void* raisedAt) {
    const std::string module = ExtractFileName(Sys().ExecutablePath());
    std::string text =
        "Exception " + std::string(kind) + " in module " + module + RaisedAtText(raisedAt) + ".\n" + message;
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') text += '.';
    app.ShowBox(text, "Application Error", BoxIcon::Error);
}

}  // namespace

int WriteStandardOutput(const std::string& text) { return Sys().WriteOutput(text); }

SettingsFamily ProgramSettings() { return Sys().ProgramSettings(); }

int RunProgram(const std::function<void(Application&)>& startup) {
    int exitCode = 0;
    {
        Application app;
        current = &app;
        try {
            startup(app);
        } catch (const Exception& error) {
            ShowFatalError(app, error.KindName(), error.Message(), error.RaisedAt());
            exitCode = 1;
        } catch (const std::exception& error) {
            ShowFatalError(app, "Exception", error.what(), nullptr);
            exitCode = 1;
        }
        // The forms outlive the error box above, whose loop may still pass events to them, and are
        // gone before current is reset.
        app.DestroyForms();
    }
    current = nullptr;
    return exitCode;
}

}  // namespace platform
