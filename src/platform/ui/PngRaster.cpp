#include "platform/ui/PngRaster.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <png.h>

#include "platform/ui/AreaScaler.hpp"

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
