#pragma once

// JPEG decoding with libjpeg, scaled down inside the decoder and then row by row, so that the full-size
// bitmap never exists.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/RasterImage.hpp"

namespace platform::ui::detail {

struct JpegHeader {
  bool valid = false;     // libjpeg read the header and set up decoding without an error
  PixelSize size;         // the declared size; zero when the header was not read
  bool tooLarge = false;  // the declared size is over the limits (decoding was not set up)
};

// Reads the header and sets decoding up, which checks the tables a scan uses, without decoding the scan:
// for a baseline image no pixel memory is allocated; a progressive or multi-scan image is read whole into
// coefficients (libjpeg has to, to set up). Refuses a declared size over `maxPixels` or a side over
// `maxSide` before that.
JpegHeader readJpegHeader(std::span<const std::uint8_t> bytes, std::int64_t maxPixels, int maxSide);

struct JpegRaster {
  std::optional<RasterImage> raster;  // none when the bytes do not decode (or the image is CMYK)
  bool cmyk = false;                  // a CMYK or YCCK image, left to the caller to decode another way
};

// Decodes at the smallest of libjpeg's scales 1/8, 1/4, 1/2 and 1 that is at least `target` (each side
// clamped to 1 and to the image's own size), one row at a time, area-averaging the rows into `target`. None
// on any libjpeg error. Corrupt entropy-coded data is a warning in libjpeg, not an error: the damaged part
// decodes as grey, as in other viewers.
JpegRaster rasterizeJpeg(std::span<const std::uint8_t> bytes, PixelSize target);

}  // namespace platform::ui::detail
