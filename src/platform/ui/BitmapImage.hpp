#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Data.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/RasterImage.hpp"

namespace platform::ui {

// What checking encoded image bytes found.
enum class DecodeStatus {
  decodable,          // the bytes decode
  unsupportedFormat,  // not PNG, JPEG, GIF or WebP by their first bytes (empty bytes too), or no decoder for
                      // it
  incomplete,         // the file ends before its last chunk, marker or block
  corrupt,            // the decoder rejects the bytes
  tooLarge,           // the header declares more pixels than kMaxPixels or a side longer than kMaxDimension
};

struct DecodeCheck {
  DecodeStatus status = DecodeStatus::unsupportedFormat;
  std::string format;  // the decoder's name for the format: "png", "jpeg", "gif", "webp"; empty when unknown
  PixelSize size;      // the size the header declares; zero when not read
};

// An image decoded from encoded bytes (a PNG, JPEG, GIF or WebP file). It keeps the bytes (shared, not
// copied), their format and pixel size; pixels are decoded when the image is drawn, at the size it is drawn
// at.
//
// The bytes are untrusted: only the four formats' decoders ever see them, and a header declaring an oversized
// image is refused before any pixel memory is allocated.
class BitmapImage {
 public:
  static constexpr std::int64_t kMaxPixels = 100'000'000;
  static constexpr int kMaxDimension = 65535;

  // Whether the bytes decode, without building the full-size bitmap.
  static DecodeCheck check(const Data& data);
  // The image when check() finds the bytes decodable; none otherwise.
  static std::optional<BitmapImage> decode(Data data);

  const std::string& format() const { return format_; }
  PixelSize pixelSize() const { return pixelSize_; }
  // The size in points: one point per pixel.
  Size size() const {
    return {static_cast<double>(pixelSize_.width), static_cast<double>(pixelSize_.height)};
  }
  const Data& data() const { return data_; }

  // Decodes the pixels scaled to `target` (each side clamped to 1 and to the image's own size; the decoder
  // never enlarges). JPEG is scaled down inside the decoder and PNG row by row as it is decoded (neither builds
  // the full-size bitmap); interlaced PNG, GIF and WebP are scaled after decoding. None when decoding fails.
  std::optional<RasterImage> rasterize(PixelSize target) const;

 private:
  BitmapImage(Data data, std::string format, PixelSize size)
      : data_(std::move(data)), format_(std::move(format)), pixelSize_(size) {}

  Data data_;
  std::string format_;
  PixelSize pixelSize_;
};

}  // namespace platform::ui
