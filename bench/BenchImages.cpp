/*
 * Builds the benchmarks' inputs: an RGB pixbuf is filled with smooth gradients and sine waves,
 * then gdk-pixbuf encodes it into a buffer. The buffer is copied into platform::Data and freed, so
 * the caller owns only the copy. The view overlays a capsule of two symbol buttons on a fitted
 * bitmap.
 */
#include "BenchImages.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace lumora::bench {

platform::Data makeImage(int width, int height, std::string_view format) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (!pixbuf) throw std::runtime_error("cannot allocate the image");
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows can be padded past 3 * width bytes, so each row starts at y * stride rather than y *
  // width * 3.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    const double v = static_cast<double>(y) / height;
    guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double wave = 0.5 + 0.5 * std::sin(18 * u + 7 * v + 4 * std::sin(9 * v));
      // With u and v below 1 and wave at most 1, red stays below 120 + 100 + 30 = 250, green below
      // 240 and blue below 250, so no channel passes 255.
      row[3 * x] = static_cast<guchar>(120 + 100 * u * (1 - v) + 30 * wave);
      row[3 * x + 1] = static_cast<guchar>(90 + 110 * v + 40 * wave * u);
      row[3 * x + 2] = static_cast<guchar>(150 + 80 * (1 - u) * wave + 20 * v);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const std::string type(format);
  // Only jpeg gets the quality option of 90; any other format string goes to gdk-pixbuf as the
  // type name, and a type it cannot save makes this false.
  const bool saved =
      type == "jpeg"
          ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "90", nullptr)
          : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type.c_str(), &error, nullptr);
  // The pixbuf is released before the result is checked, so it is freed on the failure path too.
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot encode the image: " + message);
  }
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return platform::Data(std::move(bytes));
}

platform::ui::View entryLikeView(const platform::ui::BitmapImage& image) {
  using namespace platform::ui;
  const View bar =
      HStack(VerticalAlignment::center, 10,
             {Button(nullptr, Image::systemName("hand.thumbsup.fill").foregroundColor(Color::green))
                  .buttonStyle(PlainButtonStyle{}),
              Button(nullptr, Image::systemName("hand.thumbsdown.fill").foregroundColor(Color::red))
                  .buttonStyle(PlainButtonStyle{})})
          .padding(8)
          .background(Material::thin)
          .clipShape(Capsule{RoundedCornerStyle::continuous})
          .padding(10);
  return ZStack(Alignment::bottomTrailing, {Group({Image(image).resizable().scaledToFit()}), bar})
      .clipped()
      .containerBackground(Color::gray.opacity(0.1));
}

}  // namespace lumora::bench
