#include "platform/ui/JpegRaster.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "platform/ui/AreaScaler.hpp"

namespace platform::ui::detail {
namespace {

// libjpeg's error handler with the jump back to the frame that started the call.
struct ErrorHandler {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorHandler*>(info->err)->jump, 1);
}
void onMessage(j_common_ptr) {}

// A decompressor reading bytes in memory, destroyed when it goes.
class Decompressor {
 public:
  explicit Decompressor(std::span<const std::uint8_t> bytes) {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = onError;
    errors_.manager.output_message = onMessage;
    created_ = create(&info_, &errors_, bytes);
  }
  ~Decompressor() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  explicit operator bool() const { return created_; }
  jpeg_decompress_struct* info() { return &info_; }
  ErrorHandler* errors() { return &errors_; }

 private:
  // The frames below are the ones libjpeg's errors longjmp back to. They hold no object with a destructor,
  // and none of their locals is used after the jump, so the jump skips nothing.
  static bool create(jpeg_decompress_struct* info, ErrorHandler* errors,
                     std::span<const std::uint8_t> bytes) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return true;
  }

  jpeg_decompress_struct info_{};
  ErrorHandler errors_{};
  bool created_ = false;
};

bool readHeader(jpeg_decompress_struct* info, ErrorHandler* errors) {
  if (setjmp(errors->jump)) return false;
  return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

bool startDecoding(jpeg_decompress_struct* info, ErrorHandler* errors) {
  if (setjmp(errors->jump)) return false;
  return jpeg_start_decompress(info) == TRUE;
}

bool readRows(jpeg_decompress_struct* info, ErrorHandler* errors, AreaScaler* scaler) {
  if (setjmp(errors->jump)) return false;
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = scaler->row();
    if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
    scaler->addRow();
  }
  return true;
}

bool isCmyk(const jpeg_decompress_struct* info) {
  return info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
}

}  // namespace

JpegHeader readJpegHeader(std::span<const std::uint8_t> bytes, std::int64_t maxPixels, int maxSide) {
  JpegHeader header;
  Decompressor decoder(bytes);
  if (!decoder || !readHeader(decoder.info(), decoder.errors())) return header;
  jpeg_decompress_struct* info = decoder.info();
  header.size = {static_cast<int>(info->image_width), static_cast<int>(info->image_height)};
  if (info->image_width > static_cast<unsigned>(maxSide) ||
      info->image_height > static_cast<unsigned>(maxSide) ||
      static_cast<std::int64_t>(info->image_width) * info->image_height > maxPixels) {
    header.tooLarge = true;
    return header;
  }
  // The smallest output: setting up checks the tables without decoding a baseline scan.
  info->scale_num = 1;
  info->scale_denom = 8;
  header.valid = startDecoding(info, decoder.errors());
  return header;
}

JpegRaster rasterizeJpeg(std::span<const std::uint8_t> bytes, PixelSize target) {
  JpegRaster result;
  Decompressor decoder(bytes);
  if (!decoder || !readHeader(decoder.info(), decoder.errors())) return result;
  jpeg_decompress_struct* info = decoder.info();
  result.cmyk = isCmyk(info);
  if (result.cmyk || info->image_width == 0 || info->image_height == 0) return result;
  const PixelSize own{static_cast<int>(info->image_width), static_cast<int>(info->image_height)};
  const PixelSize size{std::clamp(target.width, 1, own.width), std::clamp(target.height, 1, own.height)};
  // The largest denominator whose output still covers the target on both axes.
  unsigned denominator = 8;
  while (denominator > 1 &&
         (static_cast<std::int64_t>(own.width) < static_cast<std::int64_t>(size.width) * denominator ||
          static_cast<std::int64_t>(own.height) < static_cast<std::int64_t>(size.height) * denominator))
    denominator /= 2;
  info->scale_num = 1;
  info->scale_denom = denominator;
  info->out_color_space = JCS_EXT_RGBA;  // 0xFF alpha: rows go to the scaler as they are
  if (!startDecoding(info, decoder.errors())) return result;
  // Scaled sizes round up, so the output covers the target also when a side does not divide evenly.
  const PixelSize scaled{static_cast<int>(info->output_width), static_cast<int>(info->output_height)};
  if (scaled.width < size.width || scaled.height < size.height || info->output_components != 4) return result;
  RasterImage raster(size.width, size.height);
  AreaScaler scaler(scaled, raster);
  const bool read = readRows(info, decoder.errors(), &scaler);
  if (scaler.finish() && read) result.raster = std::move(raster);
  return result;
}

}  // namespace platform::ui::detail
