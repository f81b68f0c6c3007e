#include "standalone/ScreenshotPath.h"

#include <cstdlib>
#include <string>

namespace plugin {

std::filesystem::path InteractiveScreenshotPath(std::time_t now)
{
    const char* tmp = std::getenv("TMPDIR");
    // Joined as a path: a folder named with or without a final slash gives the same file.
    const std::filesystem::path folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
    return folder / (std::string("Orlune FX") + "_screenshot_" + stamp + ".png");
}

} // namespace plugin
