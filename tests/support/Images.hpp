#pragma once

#include <cstdint>
#include <string_view>

#include "platform/foundation/Data.hpp"

namespace lumora::test {

// An opaque image encoded as "png" or "jpeg": its left half red, its right half blue.
platform::Data encodeImage(int width, int height, std::string_view type);

// An opaque PNG of one colour (components 0 to 1).
platform::Data solidPng(int width, int height, double r, double g, double b);

// An opaque image with the detail of a photograph (fractal noise from coarse to fine), so that it compresses
// as a photograph does: a 12-megapixel one is about 2.3 MB as JPEG (quality 92) and 13 MB as PNG.
// The same arguments give the same image.
platform::Data photoLikeImage(int width, int height, std::string_view type);

// A complete 3x2 GIF (red, its top-left pixel blue).
platform::Data tinyGif();
// The same GIF declaring a logical screen of width x height pixels.
platform::Data gifWithScreen(std::uint16_t width, std::uint16_t height);

}  // namespace lumora::test
