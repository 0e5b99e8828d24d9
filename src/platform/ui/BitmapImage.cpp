#include "platform/ui/BitmapImage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/ui/Handles.hpp"
#include "platform/ui/ImageContainer.hpp"
#include "platform/ui/JpegRaster.hpp"
#include "platform/ui/PngRaster.hpp"

namespace platform::ui {
namespace {

bool withinLimits(int width, int height) {
  return width > 0 && height > 0 && width <= BitmapImage::kMaxDimension &&
         height <= BitmapImage::kMaxDimension &&
         static_cast<std::int64_t>(width) * height <= BitmapImage::kMaxPixels;
}

// One run of a gdk-pixbuf loader over the bytes. The loader reports the declared size in "size-prepared",
// before it allocates any pixel memory; there the run refuses a foreign format or an oversized image, or
// picks the size to decode at. Asking for 0x0 makes every loader stop without allocating.
struct LoaderRun {
  // Given the declared size: the size to decode at, or none to stop after the header.
  std::function<std::optional<PixelSize>(PixelSize)> chooseSize;
  const char* expectedFormat = "";

  bool sawHeader = false;
  bool foreignFormat = false;
  bool tooLarge = false;
  bool stoppedAfterHeader = false;
  bool failed = false;  // the loader reported an error
  PixelSize declared;
  handles::GObject<GdkPixbuf> pixbuf;

  // Called from inside the loader's C code: nothing may escape it, so a failure here stops the run instead.
  static void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer self) noexcept {
    auto& run = *static_cast<LoaderRun*>(self);
    try {
      prepareSize(run, loader, width, height);
    } catch (...) {
      run.failed = true;
      run.stoppedAfterHeader = true;
      gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
  }

  static void prepareSize(LoaderRun& run, GdkPixbufLoader* loader, gint width, gint height) {
    run.sawHeader = true;
    run.declared = {width, height};
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    const handles::GChars name(format ? gdk_pixbuf_format_get_name(format) : nullptr);
    if (!name || std::strcmp(name.get(), run.expectedFormat) != 0) {
      run.foreignFormat = true;
      gdk_pixbuf_loader_set_size(loader, 0, 0);
    } else if (!withinLimits(width, height)) {
      run.tooLarge = true;
      gdk_pixbuf_loader_set_size(loader, 0, 0);
    } else if (const auto size = run.chooseSize(run.declared)) {
      gdk_pixbuf_loader_set_size(loader, size->width, size->height);
    } else {
      run.stoppedAfterHeader = true;
      gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
  }

  bool asked0x0() const { return foreignFormat || tooLarge || stoppedAfterHeader; }

  // False when no loader for the format is present.
  bool operator()(const Data& data) {
    handles::ErrorSlot error;
    handles::GObject<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(expectedFormat, error.out()));
    if (!loader) return false;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), this);
    // Fed in pieces, so that a run that stops after the header reads no further: decoders keep going through
    // whatever they were given even once asked to stop.
    constexpr std::size_t kPiece = 64 * 1024;
    bool written = true;
    for (std::size_t offset = 0; offset < data.size() && written && !asked0x0(); offset += kPiece) {
      handles::ErrorSlot writeError;
      written = gdk_pixbuf_loader_write(loader.get(), data.data() + offset,
                                        std::min(kPiece, data.size() - offset), writeError.out());
    }
    // A loader must be closed before it goes, also after a failed write.
    handles::ErrorSlot closeError;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), closeError.out());
    failed = failed || !written || !closed;
    if (!failed && !stoppedAfterHeader) pixbuf = handles::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    return true;
  }
};

std::optional<RasterImage> toRaster(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (channels != (alpha ? 4 : 3)) return std::nullopt;
  const int sourceStride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* source = gdk_pixbuf_read_pixels(pixbuf);

  RasterImage raster(width, height);
  cairo_surface_t* surface = raster.surface();
  cairo_surface_flush(surface);
  unsigned char* target = cairo_image_surface_get_data(surface);
  const int targetStride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const guint8* in = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
    unsigned char* out = target + static_cast<std::ptrdiff_t>(y) * targetStride;
    for (int x = 0; x < width; ++x, in += channels, out += 4) {
      const std::uint32_t a = alpha ? in[3] : 255;
      auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      const std::uint32_t pixel =
          (a << 24) | (premultiply(in[0]) << 16) | (premultiply(in[1]) << 8) | premultiply(in[2]);
      std::memcpy(out, &pixel, sizeof pixel);
    }
  }
  cairo_surface_mark_dirty(surface);
  return raster;
}

}  // namespace

DecodeCheck BitmapImage::check(const Data& data) {
  const auto format = detail::sniffFormat(data.bytes());
  if (!format) return {DecodeStatus::unsupportedFormat, {}, {}};
  DecodeCheck result{DecodeStatus::corrupt, detail::loaderName(*format), {}};

  switch (detail::checkStructure(*format, data.bytes())) {
    case detail::Completeness::complete:
      break;
    case detail::Completeness::truncated:
      result.status = DecodeStatus::incomplete;
      return result;
    case detail::Completeness::malformed:
      return result;
  }

  // libjpeg reads the header, refuses an oversized image and sets decoding up, which checks the tables; the
  // scans are decoded once, when the image is drawn (libjpeg takes damaged scan data for grey, not an error).
  if (*format == detail::ImageFormat::jpeg) {
    const auto header = detail::readJpegHeader(data.bytes(), kMaxPixels, kMaxDimension);
    result.size = header.size;
    if (header.tooLarge)
      result.status = DecodeStatus::tooLarge;
    else if (header.valid)
      result.status = DecodeStatus::decodable;
    return result;
  }

  // gdk-pixbuf reads the PNG, GIF or WebP header; it refuses a foreign format or an oversized image before
  // allocating pixels. Only the headers are decoded: PNG's chunks were checked above with their CRCs, and its
  // compressed image data is inflated below without being kept; GIF's blocks were walked above.
  LoaderRun run;
  run.expectedFormat = result.format.c_str();
  run.chooseSize = [](PixelSize) { return std::optional<PixelSize>(); };
  if (!run(data)) {
    result.status = DecodeStatus::unsupportedFormat;
    return result;
  }
  result.size = run.declared;
  if (run.foreignFormat)
    result.status = DecodeStatus::unsupportedFormat;
  else if (run.tooLarge)
    result.status = DecodeStatus::tooLarge;
  else if (!run.sawHeader)
    result.status = DecodeStatus::corrupt;
  else if (run.stoppedAfterHeader || (!run.failed && run.pixbuf))
    result.status = DecodeStatus::decodable;
  if (result.status == DecodeStatus::decodable && *format == detail::ImageFormat::png &&
      !detail::verifyPngImageData(data.bytes()))
    result.status = DecodeStatus::corrupt;
  return result;
}

std::optional<BitmapImage> BitmapImage::decode(Data data) {
  DecodeCheck found = check(data);
  if (found.status != DecodeStatus::decodable) return std::nullopt;
  return BitmapImage(std::move(data), std::move(found.format), found.size);
}

std::optional<RasterImage> BitmapImage::rasterize(PixelSize target) const {
  if (format_ == "png") {
    // Streamed row by row into the target size. Adam7 rows come in passes over the whole image, so an
    // interlaced PNG goes to gdk-pixbuf, which builds the full-size bitmap and scales it afterwards.
    auto png = detail::rasterizePng(data_.bytes(), target);
    if (!png.interlaced) return std::move(png.raster);
  } else if (format_ == "jpeg") {
    // Scaled inside libjpeg, then row by row; CMYK goes to gdk-pixbuf, which converts it.
    auto jpeg = detail::rasterizeJpeg(data_.bytes(), target);
    if (!jpeg.cmyk) return std::move(jpeg.raster);
  }
  LoaderRun run;
  run.expectedFormat = format_.c_str();
  run.chooseSize = [target](PixelSize declared) {
    return PixelSize{std::clamp(target.width, 1, declared.width),
                     std::clamp(target.height, 1, declared.height)};
  };
  if (!run(data_) || run.failed || !run.pixbuf) return std::nullopt;
  return toRaster(run.pixbuf.get());
}

}  // namespace platform::ui
