#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/Handles.hpp"

namespace platform::ui {

// An ARGB32 pixel image (premultiplied alpha, cairo's layout), transparent when made.
class RasterImage {
 public:
  // Throws platform::Error when the size is negative, too large for cairo or memory runs out.
  RasterImage(int width, int height);

  RasterImage(RasterImage&&) noexcept = default;
  RasterImage& operator=(RasterImage&&) noexcept = default;

  int width() const;
  int height() const;
  PixelSize size() const { return {width(), height()}; }

  // The stored pixel: 0xAARRGGBB with premultiplied colour.
  std::uint32_t pixel(int x, int y) const;

  struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
  };
  // The pixel with straight alpha.
  Rgba color(int x, int y) const;

  // Writes a PNG file (fast compression; the pixels cairo's own writer would store): to an unnamed temporary
  // file in the same directory (a named one where the file system has none), then renamed over `path`, so that
  // readers never see a partial file. Temporary files named ".<file name>.tmp-XXXXXX" that a killed writer of
  // the same path left behind are removed first. Throws platform::Error on failure and leaves no temporary
  // file behind.
  void writePng(const std::filesystem::path& path) const;

  // The cairo surface, for drawing into the image or from it.
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  handles::Surface surface_;
};

}  // namespace platform::ui
