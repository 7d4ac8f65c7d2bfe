#include "player/player_window.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "player/about_window.h"
#include "player/player_window_layout.h"

using namespace platform;

PlayerWindow::PlayerWindow(Application& application, const CommandLine& commandLine, ProgramWindows& windows,
                           PlayerSlot& slot, HostWatch hostWatch, std::shared_ptr<const HostCatalogue> hosts)
    : Form(PlayerWindowLayout()),
      music(FindMediaPlayer("music")),
      title(FindLabel("title")),
      credit(FindLabel("credit")),
      year(FindLabel("year")),
      tick(FindTimer("tick")),
      aboutLink(FindLabel("aboutLink")),
      application_(application),
      commandLine_(commandLine),
      windows_(windows),
      slot_(slot),
      hosts_(std::move(hosts)),
      hostWatch_(std::move(hostWatch)) {
    OnCreate = [this] { OpenAndPlay(); };
    OnClick = [this] { Minimize(); };
    tick->OnTimer = [this] { CheckHostAndRange(); };
    // The other labels pass their clicks on to the window.
    title->OnClick = [this] { Click(); };
    credit->OnClick = [this] { Click(); };
    year->OnClick = [this] { Click(); };
    aboutLink->OnClick = [this] { ToggleAbout(); };
}

void PlayerWindow::OpenAndPlay() {
    if (!hosts_) hosts_ = std::make_shared<const HostCatalogue>(HostCatalogue::Built());
    if (!music->FileName().empty()) return;
    // A newer copy that claimed the slot meanwhile plays instead: no synthesizer is loaded.
    if (slot_.Overtaken()) {
        application_.Terminate();
        return;
    }
    SetHeight(40);
    SetCaption("audio");
    // Everything is made ready while the copy this one replaces still plays:
    // the file, the synthesizer, the output and the first blocks at the start.
    // A copy that fails here (the file, the output, a malformed start or end)
    // still ends the one it replaces, and then reports; it stays silent.
    const std::string folder = ExtractFilePath(commandLine_.Arg(0));
    std::vector<std::string> tried;
    const std::string found = FindNamedFile(folder, commandLine_.Arg(1), tried);
    music->SetFileName(found.empty() ? folder + commandLine_.Arg(1) : found);
    try {
        music->Open();
        ReadPlayRange(commandLine_, music->TrackLength(1), range_);
        music->SetLoop(range_.start, range_.end, range_.playOnce);
        music->Seek(range_.start);
    } catch (...) {
        slot_.TakeOver();
        throw;
    }
    // Then it takes over; the copy it replaced fades out and ends first, so
    // that the two never sound together.
    if (!slot_.TakeOver() || !slot_.AwaitPredecessor(kHandOverWaitMs)) {
        StopAndEnd();
        return;
    }
    music->Play();
}

void PlayerWindow::StopAndEnd() {
    music->Close();
    application_.Terminate();
}

void PlayerWindow::CheckHostAndRange() {
    // A newer copy has claimed the player slot: its music takes over now.
    if (!slot_.StillMine()) {
        StopAndEnd();
        return;
    }
    music->KeepSounding();
    const HostCheck host = hostWatch_.Check(*hosts_);
    if (host == HostCheck::NoList) return;
    bool hostGone = host == HostCheck::Gone;

    // Without an open device the position means nothing: only the host counts.
    if (music->IsOpen()) {
        if (music->Position() >= range_.end) {
            if (range_.playOnce) {
                hostGone = true;
            } else {
                music->Seek(range_.start);
                music->Play();
            }
        }
    }

    if (hostGone) application_.Terminate();
}

void PlayerWindow::Minimize() {
    SetState(WindowState::Minimized);
    if (windows_.about != nullptr) windows_.about->SetVisible(false);
}

void PlayerWindow::ToggleAbout() {
    if (windows_.about == nullptr) return;
    AboutWindow& about = *windows_.about;
    about.SetVisible(!about.Visible());
    about.SetLeft(Left() + Width());
    about.SetTop(Top());
    about.SetHeight(Height());
}
