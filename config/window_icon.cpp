/*
 * Turns a character picture into the constant RGBA pixel block of the default window icon during
 * compilation. Each symbol of each row becomes four channel bytes, appended row by row, and
 * window_icon_pixels hands out a view of that block.
 */
#include "config/window_icon.hpp"

#include <array>
#include <string_view>

namespace config {

namespace {

// A magnifying glass: dark grey ring and handle, amber contents, white background.
constexpr std::string_view picture[WINDOW_ICON_SIZE] = {
    "................",  //
    "....######......",  //
    "...##....##.....",  //
    "..##......##....",  //
    ".##..oooo..##...",  //
    ".#..oooooo..#...",  //
    ".#..oooooo..#...",  //
    ".#..oooooo..#...",  //
    ".#..oooooo..#...",  //
    ".##..oooo..##...",  //
    "..##......##....",  //
    "...##....####...",  //
    "....######.###..",  //
    "...........####.",  //
    "............###.",  //
    "................",  //
};

// 16 × 16 pixels × 4 channels = 1024 bytes.
constexpr std::size_t pixel_bytes = WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4;

constexpr std::array<std::uint8_t, 4> colour_of(char symbol) {
  switch (symbol) {
    case '#':
      return {0x40, 0x40, 0x40, 0xff};
    case 'o':
      return {0xff, 0xbf, 0x00, 0xff};
    default:
      return {0xff, 0xff, 0xff, 0xff};
  }
}

constexpr std::array<std::uint8_t, pixel_bytes> expand_picture() {
  std::array<std::uint8_t, pixel_bytes> pixels{};
  std::size_t at = 0;
  for (std::string_view row : picture) {
    // pixels is constexpr, so reaching this throw stops compilation; a row of the wrong length
    // never reaches the running program.
    if (row.size() != WINDOW_ICON_SIZE) throw "every row of the icon has 16 pixels";
    for (char symbol : row) {
      // at advances by four per symbol, so after the 256th symbol it equals pixel_bytes.
      for (std::uint8_t channel : colour_of(symbol)) pixels[at++] = channel;
    }
  }
  return pixels;
}

constexpr std::array<std::uint8_t, pixel_bytes> pixels = expand_picture();

}  // namespace

std::span<const std::uint8_t> window_icon_pixels() {
  return pixels;
}

}  // namespace config
