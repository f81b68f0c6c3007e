/*
 * Works out the folder from the environment on each call; a relative XDG_DATA_HOME is passed over
 * like an unset one.
 */
#include "platform/UserDataFolder.h"

#include <cstdlib>

namespace orl::platform {

std::filesystem::path UserDataDirectory()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share";
    return {};
}

} // namespace orl::platform
