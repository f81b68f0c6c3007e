#pragma once
// Where the main window's Screenshot command saves its PNG: the temporary
// folder ($TMPDIR, else /tmp), file "Orlune FX_screenshot_<YYYYmmdd_HHMMSS>.png"
// in local time. Main thread.
#include <ctime>
#include <filesystem>

namespace plugin {

std::filesystem::path InteractiveScreenshotPath(std::time_t now);

} // namespace plugin
