#pragma once
// The program's command line: "--screenshot PATH" (write a PNG of the window
// and quit; implies no device I/O) and "--no-io" (open no audio or MIDI device).
// Everything else is ignored, including a "--screenshot" with no path after it.
#include <string>

namespace plugin {

struct AppArguments {
    std::string screenshotPath;
    bool noIO = false;
};

AppArguments ParseAppArguments(int argc, const char* const* argv);

} // namespace plugin
