/*
 * Builds encoded test images in memory with gdk-pixbuf: a red and blue split image, a solid
 * colour, deterministic photo-like noise, and a fixed tiny GIF whose screen size can be patched.
 * The three pixel generators each fill an RGB pixbuf without alpha. They then hand it to
 * encodePixbuf, which takes ownership, encodes it to the requested format and copies the bytes
 * into platform::Data. Allocation and encoding failures are thrown as runtime_error.
 */
#include "support/Images.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace lumora::test {

namespace {

// Encodes and releases the pixbuf; JPEG at gdk-pixbuf's default quality unless one is given.
platform::Data encodePixbuf(GdkPixbuf* pixbuf, std::string_view type, const char* jpegQuality = nullptr) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // A std::string copy is needed because gdk_pixbuf_save_to_buffer takes a NUL-terminated format
  // name and a string_view may not end in one.
  const std::string format(type);
  // The quality option is passed only for JPEG with a quality given; other formats, PNG included,
  // ignore jpegQuality.
  const bool saved =
      format == "jpeg" && jpegQuality
          ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", jpegQuality, nullptr)
          : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format.c_str(), &error, nullptr);
  // The pixbuf is released before the result is checked, so it is freed on both the success and
  // the failure path.
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot encode a test image: " + message);
  }
  // The bytes are copied out so that the glib buffer can be released with g_free.
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return platform::Data(std::move(bytes));
}

}  // namespace

platform::Data solidPng(int width, int height, double r, double g, double b) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (!pixbuf) throw std::runtime_error("cannot allocate a test image");
  // Clamps to 0..1, then rounds: 0.5 gives 127.5, which lround makes 128, and 1.2 clamps to 255.
  auto component = [](double c) { return static_cast<guint32>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
  // Packed as 0xRRGGBBAA with alpha 0xff, so red (1, 0, 0) gives 0xff0000ff.
  gdk_pixbuf_fill(pixbuf, component(r) << 24 | component(g) << 16 | component(b) << 8 | 0xff);
  return encodePixbuf(pixbuf, "png");
}

platform::Data encodeImage(int width, int height, std::string_view type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (!pixbuf) throw std::runtime_error("cannot allocate a test image");
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows are addressed by the rowstride, which may exceed width * 3 because of padding.
      guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 3;
      // Integer halving: for width 5, columns 0 and 1 are red and columns 2 to 4 are blue.
      const bool left = x < width / 2;
      p[0] = left ? 255 : 0;
      p[1] = 0;
      p[2] = left ? 0 : 255;
    }
  return encodePixbuf(pixbuf, type);
}

platform::Data photoLikeImage(int width, int height, std::string_view type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (!pixbuf) throw std::runtime_error("cannot allocate a test image");
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // A fixed seed makes the same arguments always give the same pixels.
  std::mt19937 random(1234567);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Value noise: per octave a lattice of random colours every `period` pixels, smoothly interpolated; each
  // octave half the period and 0.8 times the amplitude of the one before.
  struct Octave {
    int period, columns;
    float amplitude;
    std::vector<float> lattice;  // (rows x columns) x RGB
  };
  std::vector<Octave> octaves;
  float amplitude = 70.0f;
  // Nine octaves with periods 1024, 512, ..., 4 and amplitudes 70, 56, 44.8, ... down to about
  // 11.7.
  for (int period = 1024; period >= 4; period /= 2, amplitude *= 0.8f) {
    // The "+ 2" leaves room for the right-hand corner of the last, partial cell. Example: width 40
    // at period 16 gives 4 columns, and x = 39 lies in column 2 and reads column 3.
    Octave octave{period, width / period + 2, amplitude, {}};
    const int rows = height / period + 2;
    octave.lattice.resize(static_cast<std::size_t>(rows) * octave.columns * 3);
    for (float& v : octave.lattice) v = unit(random) * amplitude;
    octaves.push_back(std::move(octave));
  }
  auto smooth = [](float t) { return t * t * (3 - 2 * t); };
  std::vector<float> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    // Every pixel starts at mid grey and the octaves add signed offsets to it.
    std::fill(row.begin(), row.end(), 128.0f);
    for (const Octave& o : octaves) {
      const int cell = y / o.period;
      // The smoothstep curve t²(3 − 2t) eases the weight inside a cell so that neighbouring cells
      // join without visible creases.
      const float fy = smooth(static_cast<float>(y % o.period) / o.period);
      const float* top = o.lattice.data() + static_cast<std::size_t>(cell) * o.columns * 3;
      const float* bottom = top + static_cast<std::size_t>(o.columns) * 3;
      for (int x = 0; x < width; ++x) {
        const int column = x / o.period;
        const float fx = smooth(static_cast<float>(x % o.period) / o.period);
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = static_cast<std::size_t>(column) * 3 + c;
          const float upper = top[i] + (top[i + 3] - top[i]) * fx;
          const float lower = bottom[i] + (bottom[i + 3] - bottom[i]) * fx;
          // Bilinear blend of the four lattice corners; i + 3 is the same channel in the next
          // column.
          row[static_cast<std::size_t>(x) * 3 + c] += upper + (lower - upper) * fy;
        }
      }
    }
    guchar* out = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    // The amplitudes add up to about 303, so extreme sums saturate at 0 or 255; the cast then
    // truncates toward zero.
    for (std::size_t i = 0; i < row.size(); ++i)
      out[i] = static_cast<guchar>(std::clamp(row[i], 0.0f, 255.0f));
  }
  // The quality "92" only affects JPEG output.
  return encodePixbuf(pixbuf, type, "92");
}

namespace {
const std::vector<std::uint8_t> kTinyGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x02, 0x00, 0xf0,
                                            0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0x21, 0xf9, 0x04,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x03,
                                            0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x0c, 0x7e, 0x05, 0x00, 0x3b};
}  // namespace

platform::Data tinyGif() {
  return platform::Data(kTinyGif);
}

// Copies the fixed GIF and overwrites bytes 6 to 9 with width and then height, each low byte
// first.
platform::Data gifWithScreen(std::uint16_t width, std::uint16_t height) {
  auto bytes = kTinyGif;
  // For width 300 (0x012C) this writes 0x2C and then 0x01.
  bytes[6] = static_cast<std::uint8_t>(width & 0xff);
  bytes[7] = static_cast<std::uint8_t>(width >> 8);
  bytes[8] = static_cast<std::uint8_t>(height & 0xff);
  bytes[9] = static_cast<std::uint8_t>(height >> 8);
  return platform::Data(std::move(bytes));
}

}  // namespace lumora::test
