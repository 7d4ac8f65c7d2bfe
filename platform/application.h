// The application object: title, application window, form creation, the
// message loop and its boxes.
//
// - Terminate() only posts the quit message and returns; a loop ends when it
//   takes that message. The terminated state it then enters is never left,
//   so a loop run again later ends after its first message.
// - ProcessMessages() takes and dispatches every waiting message; a quit
//   message met there is consumed and marks the application as terminated.
// - A box shown during start-up or from a handler still delivers timer ticks,
//   and so does a loop of the system's own (a menu held open, a window being
//   moved); a terminate request made there ends that loop.
// - An exception that leaves an event handler (creation, tick, click) is
//   shown in the error box and the program carries on.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/forms.h"

namespace platform {

// The buttons a box offers, and the one that closed it.
enum class BoxButtons { Ok };
enum class BoxAnswer { Ok };

class Application {
public:
    Application();
    ~Application();

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);
    // The application window, made on first use where there is a display
    // (0 where there is none).
    WindowId Handle();
    // True for the application window and every form window of this program.
    bool OwnsWindow(WindowId window) const;

    void Initialize();

    // Creates a form of class T from `arguments`; `reference` designates it
    // from the moment its creation begins, and is cleared when the form is
    // destroyed, so it must outlive the forms. The first form created is the
    // main form. An exception of the creation handler is reported and
    // creation completes.
    template <class T, class... Arguments>
    void CreateForm(T*& reference, Arguments&&... arguments) {
        reference = new T(std::forward<Arguments>(arguments)...);
        Adopt(reference, [&reference] { reference = nullptr; });
    }

    Form* MainForm() const { return mainForm_; }

    // Shows the main form (as its taskbar button when it is minimized; the
    // first one in its normal state as the start request of the system asks,
    // see Windowing::StartShowRequest) and runs the message loop until the
    // quit message. Where there is no display,
    // a main form shown in its normal state writes the captions of its labels
    // to standard error, one line each, as a box writes its text.
    void Run();
    void Terminate();
    void ProcessMessages();
    bool Terminated() const { return terminated_; }

    // A modal box owned by the application window, with `icon` and
    // `buttons`; returns the button that closed it.
    BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                      BoxButtons buttons = BoxButtons::Ok);
    // The error box for an exception that left an event handler.
    void ShowException(const std::exception& error);

    // Runs an event handler, reporting an exception that leaves it.
    void Dispatch(const Handler& handler);

    // Closes every form's media players first, so that the music stops at
    // once, then destroys the forms (newest first).
    void DestroyForms();

    // Used by forms and timers.
    void RegisterTimer(Timer* timer);
    void UnregisterTimer(Timer* timer);
    Form* FormOfWindow(WindowId window) const;
    // The other forms follow the main form to the taskbar and back.
    void MainFormStateChanged(bool minimized);

private:
    enum class Taken { Quit, Other, Nothing };
    void Adopt(Form* form, std::function<void()> forget);
    // Takes and dispatches one message; waits up to timeoutMs for one.
    Taken HandleOneMessage(int timeoutMs);
    void DispatchEvent(const Event& event);
    // Dispatches a taken event and tells what it was.
    Taken Dispatched(const Event& event);
    bool FireDueTimer();
    int MsUntilNextTimer();
    TimerStep RunTimersInSystemLoop();

    std::string title_;
    WindowId handle_ = 0;
    struct OwnedForm {
        Form* form;
        std::function<void()> forget;  // clears the program's reference
    };
    std::vector<OwnedForm> forms_;
    Form* mainForm_ = nullptr;
    std::vector<Timer*> timers_;
    int pendingQuits_ = 0;  // posted by Terminate, not yet taken
    bool terminated_ = false;
    bool startRequestTaken_ = false;  // the start request counts for the first show only
    std::vector<WindowId> openBoxes_;
    std::vector<WindowId> closedBoxes_;
};

// The one application object while RunProgram runs, else null. Program code
// is handed the application by reference; the platform's parts that have no
// owner to ask (timers, forms) find it here.
Application* CurrentApplication();

// Hides a window.
void HideWindow(WindowId window);

// The platform's default title: the executable's file name without its
// folder, cut before its first ".", its first letter as it is and every letter
// after it in lower case ("kelvorix" gives "kelvorix", "KELVORIX.EXE" gives
// "Kelvorix"). A copy that keeps this title (the "info" window, a copy in its
// fatal error box) is found by a newer copy's search for the player's title
// "Kelvorix" only where the system's title search ignores case (Windows).
std::string DefaultTitle(const std::string& executablePath);

// Runs the program on the installed backend: creates the application, runs
// `startup` with it, shows an exception that escapes it in the fatal error box, then
// ends the platform normally. Returns the process's exit code: 0, or 1 after
// an escaped exception.
int RunProgram(const std::function<void(Application&)>& startup);

// Writes `text` to standard output, for a command line that only prints and
// ends. Where the program has no standard output of its own (a windowed
// program on Windows), the backend shows the text where it can. Returns 0, or
// the errno value of a write that failed (-1 when none is known).
int WriteStandardOutput(const std::string& text);

// Which settings choose the program's sound on this system, for the help
// text (see SettingsFamily in platform/backend.h).
SettingsFamily ProgramSettings();

}  // namespace platform
