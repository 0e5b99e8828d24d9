#pragma once

// Scaling down row by row, for decoders that deliver one row at a time.

#include <cstdint>
#include <vector>

#include <cairo.h>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/RasterImage.hpp"

namespace platform::ui::detail {

// Area-averages rows of straight-alpha RGBA8 into a premultiplied ARGB32 raster, one source row at a time,
// like gdk-pixbuf's tiles filter (which its bilinear filter is when scaling down): a target pixel is the mean
// of the source area it covers, a source pixel on its edge weighted by the part of it covered, colour
// weighted by alpha. In whole numbers: along each axis a source pixel is `target` units long and a target
// pixel `source` units, so every weight is an integer and a target pixel's weights add up to source.width *
// source.height. Memory: one source row of bytes and two target rows of sums.
class AreaScaler {
 public:
  AreaScaler(PixelSize source, RasterImage& target)
      : source_(source),
        target_(target.size()),
        row_(static_cast<std::size_t>(source.width) * 4),
        columns_(static_cast<std::size_t>(target_.width) * 4),
        sums_(columns_.size()),
        surface_(target.surface()),
        rowEnd_(static_cast<std::uint64_t>(source.height)) {
    cairo_surface_flush(surface_);
    pixels_ = cairo_image_surface_get_data(surface_);
    stride_ = cairo_image_surface_get_stride(surface_);
  }

  // Where the next source row goes: source.width pixels of R, G, B, A.
  std::uint8_t* row() { return row_.data(); }
  // Adds the row in row() to the target rows it covers, writing each target row once it is complete.
  void addRow();
  // Whether every target row was written; the pixels are then handed back to cairo.
  bool finish() {
    cairo_surface_mark_dirty(surface_);
    return targetY_ == target_.height;
  }

 private:
  static void add(std::uint64_t* into, const std::uint64_t* values, std::uint64_t weight) {
    for (int c = 0; c < 4; ++c) into[c] += values[c] * weight;
  }
  void addColumns(std::uint64_t weight) {
    for (std::size_t i = 0; i < sums_.size(); ++i) sums_[i] += columns_[i] * weight;
  }
  void writeRow();

  PixelSize source_, target_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint64_t> columns_;  // the current source row summed into target columns
  std::vector<std::uint64_t> sums_;     // the current target row: premultiplied R, G, B and A * 255
  cairo_surface_t* surface_;
  unsigned char* pixels_ = nullptr;
  int stride_ = 0;
  int targetY_ = 0;
  std::uint64_t rowStart_ = 0;  // where the next source row starts, in units
  std::uint64_t rowEnd_;        // where the current target row ends, in units
};

}  // namespace platform::ui::detail
