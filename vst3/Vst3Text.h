#pragma once
// Text between our UTF-8 strings and the UTF-16 fields of the VST3 records.
#include <cstddef>

#include "pluginterfaces/vst/vsttypes.h"

namespace plugin::vst3text {

// Writes text (UTF-8; null reads as empty) into out as UTF-16 with a
// terminating zero, cut to capacity - 1 units at a character boundary.
void ToUtf16(const char* text, Steinberg::Vst::TChar* out, int capacity);

// Writes text (UTF-16, at most maxUnits units or up to its zero) into out as
// UTF-8 with a terminating zero, cut to size - 1 bytes at a character boundary.
void ToUtf8(const Steinberg::Vst::TChar* text, int maxUnits, char* out, std::size_t size);

} // namespace plugin::vst3text
