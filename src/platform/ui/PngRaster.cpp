#include "platform/ui/PngRaster.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <png.h>

namespace platform::ui::detail {
namespace {

constexpr png_uint_32 kMaxSide = 65535;

// The encoded bytes as libpng reads them. Plain data: it outlives any longjmp out of readBytes().
struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void readBytes(png_structp png, png_bytep out, std::size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->size - source->offset < length) png_error(png, "the data ends early");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

// libpng errors unwind to the setjmp in readHeader() or readRows(); warnings are of no interest.
[[noreturn]] void onError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// A libpng read struct and its info struct, destroyed together.
class Reader {
 public:
  explicit Reader(Source* source)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning)) {
    if (png_) info_ = png_create_info_struct(png_);
    if (info_) png_set_read_fn(png_, source, readBytes);
  }
  ~Reader() {
    if (png_) png_destroy_read_struct(&png_, &info_, nullptr);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  explicit operator bool() const { return info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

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

void AreaScaler::addRow() {
  if (targetY_ >= target_.height) return;
  std::fill(columns_.begin(), columns_.end(), 0);
  const std::uint64_t sourceLength = static_cast<std::uint64_t>(target_.width);
  const std::uint64_t targetLength = static_cast<std::uint64_t>(source_.width);
  std::uint64_t* column = columns_.data();
  std::uint64_t start = 0, columnEnd = targetLength;
  const std::uint8_t* pixel = row_.data();
  for (int x = 0; x < source_.width; ++x, pixel += 4) {
    const std::uint64_t alpha = pixel[3];
    const std::uint64_t values[4] = {pixel[0] * alpha, pixel[1] * alpha, pixel[2] * alpha, alpha * 255};
    const std::uint64_t end = start + sourceLength;
    if (end <= columnEnd) {
      add(column, values, sourceLength);
    } else {  // the pixel straddles two target columns (a source pixel is never longer than a target pixel)
      add(column, values, columnEnd - start);
      add(column + 4, values, end - columnEnd);
    }
    if (end >= columnEnd) {
      column += 4;
      columnEnd += targetLength;
    }
    start = end;
  }

  const std::uint64_t rowLength = static_cast<std::uint64_t>(target_.height);
  const std::uint64_t end = rowStart_ + rowLength;
  if (end <= rowEnd_) {
    addColumns(rowLength);
  } else {
    addColumns(rowEnd_ - rowStart_);
    writeRow();
    addColumns(end - rowEnd_);
  }
  if (end == rowEnd_) writeRow();
  if (end >= rowEnd_) rowEnd_ += static_cast<std::uint64_t>(source_.height);
  rowStart_ = end;
}

void AreaScaler::writeRow() {
  const std::uint64_t total = static_cast<std::uint64_t>(source_.width) * source_.height * 255;
  auto mean = [total](std::uint64_t sum) { return static_cast<std::uint32_t>((sum + total / 2) / total); };
  unsigned char* out = pixels_ + static_cast<std::ptrdiff_t>(targetY_) * stride_;
  for (std::size_t i = 0; i < sums_.size(); i += 4, out += 4) {
    // Colour never exceeds alpha: each colour sum is at most the alpha sum, and rounding keeps the order.
    const std::uint32_t argb =
        (mean(sums_[i + 3]) << 24) | (mean(sums_[i]) << 16) | (mean(sums_[i + 1]) << 8) | mean(sums_[i + 2]);
    std::memcpy(out, &argb, sizeof argb);
  }
  std::fill(sums_.begin(), sums_.end(), 0);
  ++targetY_;
}

struct Header {
  png_uint_32 width = 0, height = 0;
  bool interlaced = false;
};

// readHeader() and readRows() are the frames libpng's errors longjmp back to. They hold no object with a
// destructor, and none of their locals is used after the jump, so the jump skips nothing.

// Reads the chunks before the image data and sets libpng up to deliver 8-bit RGBA rows.
bool readHeader(png_structp png, png_infop info, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxSide, kMaxSide);
  // Ancillary chunks other than tRNS are skipped unread: gamma and colour profiles are not applied (as in
  // gdk-pixbuf), and text chunks are not inflated.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  if (header->interlaced) return true;
  const int colorType = png_get_color_type(png, info);
  png_set_expand(png);  // palette to RGB, grey of 1, 2 or 4 bits to 8, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  return png_get_bit_depth(png, info) == 8 && png_get_channels(png, info) == 4 &&
         png_get_rowbytes(png, info) == static_cast<std::size_t>(header->width) * 4;
}

bool readRows(png_structp png, AreaScaler* scaler, png_uint_32 height) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, scaler->row(), nullptr);
    scaler->addRow();
  }
  return true;
}

}  // namespace

PngRaster rasterizePng(std::span<const std::uint8_t> bytes, PixelSize target) {
  PngRaster result;
  Source source{bytes.data(), bytes.size(), 0};
  const Reader reader(&source);
  if (!reader) return result;
  Header header;
  if (!readHeader(reader.png(), reader.info(), &header)) return result;
  if (header.interlaced) {
    result.interlaced = true;
    return result;
  }
  const PixelSize size{static_cast<int>(header.width), static_cast<int>(header.height)};
  RasterImage raster(std::clamp(target.width, 1, size.width), std::clamp(target.height, 1, size.height));
  AreaScaler scaler(size, raster);
  const bool read = readRows(reader.png(), &scaler, header.height);
  if (scaler.finish() && read) result.raster = std::move(raster);
  return result;
}

}  // namespace platform::ui::detail
