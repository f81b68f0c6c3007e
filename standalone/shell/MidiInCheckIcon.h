#pragma once
// The check marks of the Preferences dialog's MIDI input list, drawn here so
// that they look the same on every desktop theme: a grey rounded outline
// (unchecked) and a filled blue rounded square with a white tick (checked).
#include <array>
#include <cstdint>

namespace orl::shell {

inline constexpr int kCheckIconSize = 28; // pixels each way

// Straight (not premultiplied) RGBA, rows from the top.
using CheckIconPixels = std::array<uint8_t, kCheckIconSize * kCheckIconSize * 4>;

CheckIconPixels BuildMidiInCheckIcon(bool checked);

} // namespace orl::shell
