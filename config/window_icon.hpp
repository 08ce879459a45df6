#pragma once

#include <cstdint>
#include <span>

namespace config {

inline constexpr std::uint32_t WINDOW_ICON_SIZE = 16;

// The default window icon: 16 by 16 pixels of 8-bit RGBA, row by row from the top, in the
// program's constant data.
std::span<const std::uint8_t> window_icon_pixels();

}  // namespace config
