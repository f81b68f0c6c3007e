#pragma once
// The program's command line: "--screenshot PATH" (write a PNG of the window
// and quit; implies no device I/O), "--no-io" (open no audio or MIDI device)
// and "--help" or "-h" (print what the options mean). A "--screenshot" with
// no path after it is passed over; any other argument is refused.
#include <string>

namespace plugin {

// The program's exit statuses.
enum EAppExit {
    kExitDone = 0,
    kExitNoDisplay = 1,
    kExitBadArguments = 2,
    kExitAlreadyRunning = 3,
};

struct AppArguments {
    std::string screenshotPath;
    bool noIO = false;
    bool help = false;
    std::string unknown; // the first argument the program does not take; empty when none
};

AppArguments ParseAppArguments(int argc, const char* const* argv);

// What "--help" prints, ending in a line feed.
const char* AppHelpText();

} // namespace plugin
