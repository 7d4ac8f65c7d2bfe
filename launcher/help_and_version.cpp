#include "launcher/help_and_version.h"

std::optional<std::string> HelpOrVersionText(int count, const std::string& first) {
    if (count != 1) return std::nullopt;
    if (first == "--help") return UsageText();
    if (first == "--version") return VersionText();
    return std::nullopt;
}

std::string UsageText() {
    return "Usage: kelvorix FILE.mid WAVE MIDI [START [[!]END]]\n"
           "       kelvorix nil WAVE MIDI\n"
           "       kelvorix exit\n"
           "       kelvorix info\n"
           "       kelvorix save N TEXT...\n"
           "       kelvorix --help | --version\n"
           "\n"
           "Plays FILE.mid, which lies beside the program, while a program (*.exe) of the folder\n"
           "above the working folder runs, and ends when none runs any more. WAVE and MIDI are the\n"
           "output volumes in per cent, \"nil\" to leave one as it is; START and END are milliseconds,\n"
           "the stretch that loops, or plays once after \"!\".\n"
           "  nil     set the volumes only\n"
           "  exit    ask the running copy to quit\n"
           "  info    show the about window\n"
           "  save    write the TEXTs into pozice/saveN.txt under the working folder\n"
           "\n"
           "Settings on Linux: KELVORIX_SOUNDFONT, KELVORIX_AUDIO and KELVORIX_LOOP, or soundfont,\n"
           "audio and loop in a kelvorix.conf beside the program. See kelvorix(1).\n";
}

std::string VersionText() { return std::string("kelvorix ") + KELVORIX_VERSION + "\n"; }
