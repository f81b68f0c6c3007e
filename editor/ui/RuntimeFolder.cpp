#include "editor/ui/RuntimeFolder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orl::ui {

namespace {
std::string gMadeFolder;
}

void EnsureRuntimeFolder()
{
    const char* current = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (current && *current && ::stat(current, &info) == 0 && S_ISDIR(info.st_mode))
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orlune-runtime-XXXXXX";
    if (!::mkdtemp(pattern.data())) // mode 0700
        return;
    gMadeFolder = pattern;
    ::setenv("XDG_RUNTIME_DIR", gMadeFolder.c_str(), 1);
}

void RemoveRuntimeFolder()
{
    if (gMadeFolder.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(gMadeFolder, ec);
    gMadeFolder.clear();
}

} // namespace orl::ui
