#pragma once
// The user's data folder after the XDG rules: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share; empty when neither is known.
#include <filesystem>

namespace orl::platform {

std::filesystem::path UserDataDirectory();

} // namespace orl::platform
