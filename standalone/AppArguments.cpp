/*
 * Turns the command line into an AppArguments in one pass from left to right, and holds the help
 * text. Nothing is printed or refused here; the result only records what was seen.
 */
#include "standalone/AppArguments.h"

#include <cstring>

namespace plugin {

AppArguments ParseAppArguments(int argc, const char* const* argv)
{
    AppArguments args;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--screenshot") == 0) {
            // The next argument is taken as the path even when it looks like an option:
            // "--screenshot --no-io" stores "--no-io" and leaves noIO false.
            if (i + 1 < argc)
                args.screenshotPath = argv[++i];
        } else if (std::strcmp(arg, "--no-io") == 0) {
            args.noIO = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            args.help = true;
        } else if (args.unknown.empty()) {
            // Parsing goes on after this, so options that follow still count: "--foo --bar -h"
            // gives unknown "--foo" and help true.
            args.unknown = arg;
        }
    }
    return args;
}

const char* AppHelpText()
{
    return "Usage: Orlune-FX [--no-io] [--screenshot PATH]\n"
           "The effects rack of the Orlune synthesizer on live audio: input through the\n"
           "rack to the output, with the rack's page in the window.\n"
           "\n"
           "  --no-io            open no audio or MIDI device\n"
           "  --screenshot PATH  write a PNG picture of the window to PATH once the\n"
           "                     effects page has drawn, then quit (opens no device)\n"
           "  -h, --help         print this help and exit\n"
           "\n"
           "Devices are chosen in File > Preferences... (Ctrl+,) and kept in\n"
           "$XDG_CONFIG_HOME/Orlune-FX/settings.ini (else ~/.config/Orlune-FX/).\n"
           "One copy runs at a time.\n"
           "\n"
           "Exit status: 0 done, 1 no display, 2 a bad argument, 3 another copy runs.\n";
}

} // namespace plugin
