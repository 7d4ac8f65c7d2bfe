/*
 * Builds the usage and version texts as strings and decides from the argument count and the first
 * argument which of them, if either, is wanted. Nothing is printed here: the caller writes the
 * text it gets, and an empty result sends it on to normal start-up. The usage text grows from top
 * to bottom, with two passages that depend on the settings family in UsageSystem, so the text of
 * one system can be made on another.
 */
#include "launcher/help_and_version.h"

std::optional<std::string> HelpOrVersionText(int count, const std::string& first, const UsageSystem& system) {
    if (count != 1) return std::nullopt;
    // The comparison is exact, unlike IsKeyword: "--HELP" gives no text here and goes on to
    // start-up as an ordinary argument.
    if (first == "--help") return UsageText(system);
    if (first == "--version") return VersionText();
    return std::nullopt;
}

std::string UsageText(const UsageSystem& system) {
    std::string text =
        "Usage: kelvorix FILE.mid WAVE MIDI [START [[!]END]]\n"
        "       kelvorix nil WAVE MIDI\n"
        "       kelvorix exit\n"
        "       kelvorix info\n"
        "       kelvorix save N TEXT...\n"
        "       kelvorix --help | --version\n"
        "\n"
        "Plays FILE.mid, which lies beside the program, while a program (*.exe) of the folder\n"
        "above the working folder runs, and ends when none runs any more. WAVE and MIDI are the\n"
        "output volumes in per cent, \"nil\" to leave one as it is; START and END are milliseconds,\n"
        "the stretch that loops, or plays once after \"!\".\n";
    const bool linuxSettings = system.settings == platform::SettingsFamily::Linux;
    if (linuxSettings) {
        text +=
            "On Linux an executable file of that folder counts too, while a process runs that very\n"
            "file (or, for a script, its interpreter runs it). The WAVE volume moves the sound of\n"
            "the host's own programs (their streams on the sound server, also those they open\n"
            "later), not the system's output, and MIDI the music's own stream.\n";
    }
    // The delimiter is made a string of one character because adding a char to a literal would
    // move a pointer instead of joining text. With '/' the line reads "pozice/saveN.txt".
    text +=
        "  nil     set the volumes only\n"
        "  exit    ask the running copy to quit\n"
        "  info    show the about window\n"
        "  save    write the TEXTs into pozice" +
        std::string(1, system.pathDelimiter) + "saveN.txt under the working folder\n";
    if (linuxSettings) {
        text +=
            "\n"
            "Settings on Linux: KELVORIX_SOUNDFONT, KELVORIX_AUDIO, KELVORIX_LOOP, KELVORIX_WAVE\n"
            "(host, system or off) and KELVORIX_HOST (more executables of the game), or soundfont,\n"
            "audio, loop, wave and host in a kelvorix.conf in the folder where FILE.mid was found\n"
            "(the program's folder, else the working folder). See kelvorix(1).\n";
    } else {
        // Any settings family other than Linux gets this passage.
        text +=
            "\n"
            "Settings: KELVORIX_SOUNDFONT (else kelvorix.sf2 beside the program), KELVORIX_AUDIO\n"
            "(wasapi, dsound, waveout, file:PATH, null or mci) and KELVORIX_LOOP (tick or exact),\n"
            "or soundfont, audio and loop in a kelvorix.conf beside the program. Without a\n"
            "SoundFont the system's MIDI sequencer plays.\n";
    }
    return text;
}

// Starting from a std::string lets + join the parts.
std::string VersionText() { return std::string("kelvorix ") + KELVORIX_VERSION + "\n"; }
