/*
 * Checks the constant window icon from config::window_icon_pixels: 16 by 16 pixels of 4 RGBA bytes
 * each, every one opaque, with white corners, an amber centre and a dark grey ring and handle, and
 * the same block returned on each call.
 */
#include "config/window_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

using Rgba = std::array<std::uint8_t, 4>;

Rgba pixel_at(std::uint32_t x, std::uint32_t y) {
  auto pixels = config::window_icon_pixels();
  // Rows are WINDOW_ICON_SIZE pixels wide and each pixel takes 4 bytes, so pixel (13, 13) starts
  // at (13 × 16 + 13) × 4 = 884.
  std::size_t at = (static_cast<std::size_t>(y) * config::WINDOW_ICON_SIZE + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

constexpr Rgba white{0xff, 0xff, 0xff, 0xff};

TEST(WindowIcon, IsSixteenBySixteenRgba) {
  EXPECT_EQ(config::WINDOW_ICON_SIZE, 16u);
  EXPECT_EQ(config::window_icon_pixels().size(), 1024u);
}

TEST(WindowIcon, EveryPixelIsOpaque) {
  auto pixels = config::window_icon_pixels();
  // Starts at 3, the alpha byte of the first pixel, and steps one whole pixel at a time.
  for (std::size_t at = 3; at < pixels.size(); at += 4) {
    ASSERT_EQ(pixels[at], 0xff) << "pixel " << at / 4;
  }
}

TEST(WindowIcon, ShowsAGlassOnWhite) {
  // The corners are background, the ring's centre holds the amber shape, and the handle reaches
  // towards the lower right.
  for (auto [x, y] : {std::pair{0u, 0u}, {15u, 0u}, {0u, 15u}, {15u, 15u}}) {
    EXPECT_EQ(pixel_at(x, y), white) << x << "," << y;
  }
  Rgba centre = pixel_at(6, 6);
  EXPECT_GT(centre[0], centre[2]) << "amber: more red than blue";
  EXPECT_GT(centre[1], centre[2]) << "amber: more green than blue";
  Rgba handle = pixel_at(13, 13);
  // Equal red, green and blue make the handle a grey; the next check makes it a dark one.
  EXPECT_EQ(handle[0], handle[1]);
  EXPECT_EQ(handle[1], handle[2]);
  EXPECT_LT(handle[0], 0x80) << "the handle is dark grey";
  EXPECT_EQ(pixel_at(1, 6), handle) << "the ring has the handle's colour";
}

TEST(WindowIcon, PixelsAreTheSameConstantBlockOnEveryCall) {
  // Equal data pointers show each call returns a view of one block, not a fresh copy.
  EXPECT_EQ(config::window_icon_pixels().data(), config::window_icon_pixels().data());
}

}  // namespace
