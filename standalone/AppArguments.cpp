#include "standalone/AppArguments.h"

#include <cstring>

namespace plugin {

AppArguments ParseAppArguments(int argc, const char* const* argv)
{
    AppArguments args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            args.screenshotPath = argv[++i];
        else if (std::strcmp(argv[i], "--no-io") == 0)
            args.noIO = true;
    }
    return args;
}

} // namespace plugin
