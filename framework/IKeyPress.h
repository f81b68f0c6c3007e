#pragma once
// A key press from the editor page, as the framework hands it to OnKeyDown
// and OnKeyUp.
#include <cstdint>

namespace plugin {

struct IKeyPress {
    int32_t VK = 0;         // virtual key (DOM keyCode mapped by DOMKeyToVirtualKey)
    char utf8[5] = {};      // at most 4 bytes of UTF-8 and a terminating zero
    bool S = false;         // shift
    bool C = false;         // control
    bool A = false;         // alt
};

} // namespace plugin
