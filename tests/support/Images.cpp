#include "support/Images.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace lumora::test {

platform::Data encodeImage(int width, int height, std::string_view type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (!pixbuf) throw std::runtime_error("cannot allocate a test image");
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 3;
      const bool left = x < width / 2;
      p[0] = left ? 255 : 0;
      p[1] = 0;
      p[2] = left ? 0 : 255;
    }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const std::string format(type);
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format.c_str(), &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot encode a test image: " + message);
  }
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return platform::Data(std::move(bytes));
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

platform::Data gifWithScreen(std::uint16_t width, std::uint16_t height) {
  auto bytes = kTinyGif;
  bytes[6] = static_cast<std::uint8_t>(width & 0xff);
  bytes[7] = static_cast<std::uint8_t>(width >> 8);
  bytes[8] = static_cast<std::uint8_t>(height & 0xff);
  bytes[9] = static_cast<std::uint8_t>(height >> 8);
  return platform::Data(std::move(bytes));
}

}  // namespace lumora::test
