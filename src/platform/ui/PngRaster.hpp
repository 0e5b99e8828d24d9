#pragma once

// PNG decoding that streams rows into a smaller image, so that the full-size bitmap never exists.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/RasterImage.hpp"

namespace platform::ui::detail {

struct PngRaster {
  std::optional<RasterImage> raster;  // none when the bytes do not decode (or the image is interlaced)
  bool interlaced = false;            // an Adam7 image, left to the caller to decode another way
};

// Decodes a PNG with libpng one row at a time, from any colour type and bit depth to 8-bit RGBA, and
// area-averages each row into `target` (each side clamped to 1 and to the image's own size) as it arrives:
// memory beyond the result is a few rows of the source and of the target. Any libpng error gives none.
PngRaster rasterizePng(std::span<const std::uint8_t> bytes, PixelSize target);

}  // namespace platform::ui::detail
