/*
 * Recognises PNG, JPEG, GIF and WebP by their first bytes and walks each format's container
 * structure without decoding pixels, telling a complete file from one cut short or malformed. The
 * checkers assume bytes that sniffFormat accepted for that format, and checkStructure dispatches
 * to them. verifyPngImageData inflates PNG image data through GIO's zlib decompressor and has
 * PngRowReader follow the rows pngRows predicts.
 */
#include "platform/ui/ImageContainer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <gio/gio.h>
#include <zlib.h>

#include "platform/ui/Handles.hpp"

namespace platform::ui::detail {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool startsWith(Bytes bytes, std::size_t offset, const char* text) {
  const std::size_t n = std::strlen(text);
  return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, text, n) == 0;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t littleEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

const std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Completeness checkPng(Bytes b) {
  std::size_t pos = sizeof kPngSignature;
  bool first = true;
  for (;;) {
    // Subtracting instead of adding keeps these bounds checks from overflowing. Each chunk is
    // framed by 12 bytes: its length, its type and its CRC.
    if (b.size() - pos < 12) return Completeness::truncated;
    const std::uint64_t length = bigEndian32(&b[pos]);
    // PNG limits chunk lengths to 2^31 - 1.
    if (length > 0x7FFFFFFFu) return Completeness::malformed;
    if (b.size() - pos - 12 < length) return Completeness::truncated;
    const std::uint8_t* type = &b[pos + 4];
    if (first && std::memcmp(type, "IHDR", 4) != 0) return Completeness::malformed;
    first = false;
    const std::uint32_t stored = bigEndian32(&b[pos + 8 + length]);
    // A damaged ancillary chunk (lower-case first letter) is skipped by decoders; a damaged critical chunk is
    // fatal.
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && crc32(b.subspan(pos + 4, length + 4)) != stored) return Completeness::malformed;
    if (std::memcmp(type, "IEND", 4) == 0) return Completeness::complete;
    pos += 12 + length;
  }
}

Completeness checkJpeg(Bytes b) {
  std::size_t pos = 2;  // after SOI
  const std::size_t n = b.size();
  for (;;) {
    if (pos >= n) return Completeness::truncated;
    if (b[pos] != 0xFF) return Completeness::malformed;
    while (pos < n && b[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= n) return Completeness::truncated;
    const std::uint8_t marker = b[pos++];
    if (marker == 0xD9) return Completeness::complete;                     // EOI
    // These markers carry no length. Every other marker is followed by a big-endian length that
    // counts its own two bytes, so a length below 2 is malformed.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;    // TEM, RSTn: no length
    if (marker == 0x00 || marker == 0xD8) return Completeness::malformed;  // stray byte, second SOI
    if (n - pos < 2) return Completeness::truncated;
    const std::size_t length = (std::size_t{b[pos]} << 8) | b[pos + 1];
    if (length < 2) return Completeness::malformed;
    if (n - pos < length) return Completeness::truncated;
    pos += length;
    // Only SOS (0xDA) is followed by entropy-coded data; every other segment ends where its length
    // says.
    if (marker != 0xDA) continue;
    // Entropy-coded data of a scan: runs to the next marker that is neither a stuffed 0xFF00 nor a restart.
    for (;;) {
      const void* found = std::memchr(b.data() + pos, 0xFF, n - pos);
      if (!found) return Completeness::truncated;
      pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - b.data());
      if (pos + 1 >= n) return Completeness::truncated;
      const std::uint8_t next = b[pos + 1];
      // FF 00 (stuffing) and FF D0 to FF D7 (restarts) are skipped as pairs. FF FF steps one byte
      // so the second FF can start a marker. Any other pair ends the scan with pos on the FF for
      // the outer loop.
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        pos += 2;
      } else if (next == 0xFF) {
        pos += 1;
      } else {
        break;
      }
    }
  }
}

// Skips GIF data sub-blocks up to and including the zero-length terminator; false when the bytes end first.
bool skipSubBlocks(Bytes b, std::size_t& pos) {
  for (;;) {
    if (pos >= b.size()) return false;
    const std::size_t length = b[pos++];
    if (length == 0) return true;
    if (b.size() - pos < length) return false;
    pos += length;
  }
}

Completeness checkGif(Bytes b) {
  if (b.size() < 13) return Completeness::truncated;
  std::size_t pos = 13;  // header and logical screen descriptor
  // Bit 7 of the packed byte flags a global colour table of 3 * 2^(n+1) bytes, where n is the low
  // three bits; n = 7 gives 768. If the table runs past the end, the loop top reports truncation.
  if (b[10] & 0x80) pos += std::size_t{3} << ((b[10] & 7) + 1);
  int images = 0;
  for (;;) {
    if (pos >= b.size()) return Completeness::truncated;
    const std::uint8_t block = b[pos++];
    // A trailer before any image is malformed.
    if (block == 0x3B) return images > 0 ? Completeness::complete : Completeness::malformed;  // trailer
    if (block == 0x21) {                                                                      // extension
      if (pos >= b.size()) return Completeness::truncated;
      ++pos;  // label
      if (!skipSubBlocks(b, pos)) return Completeness::truncated;
    } else if (block == 0x2C) {  // image descriptor
      if (b.size() - pos < 9) return Completeness::truncated;
      // The descriptor's packed byte is the last of its 9 bytes, and its local colour table is
      // sized like the global one.
      const std::uint8_t flags = b[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += std::size_t{3} << ((flags & 7) + 1);
      if (pos >= b.size()) return Completeness::truncated;
      ++pos;  // LZW minimum code size
      if (!skipSubBlocks(b, pos)) return Completeness::truncated;
      ++images;
    } else {
      return Completeness::malformed;
    }
  }
}

Completeness checkWebp(Bytes b) {
  // The RIFF size at offset 4 counts the bytes after the 8-byte header. Bytes beyond the declared
  // size still count as complete.
  const std::uint64_t declared = littleEndian32(&b[4]);
  return b.size() >= 8 + declared ? Completeness::complete : Completeness::truncated;
}

// The rows of a PNG's image data in the order they are stored: their number and byte length (filter byte
// included), pass by pass for Adam7.
std::vector<std::pair<std::uint64_t, std::uint64_t>> pngRows(std::uint32_t width, std::uint32_t height,
                                                             std::uint64_t bitsPerPixel, bool interlaced) {
  // A stored row is one filter byte plus its pixels' bits rounded up to whole bytes: 10 pixels at
  // 1 bit give 1 + 2 = 3 bytes.
  auto rowLength = [bitsPerPixel](std::uint64_t pixels) { return 1 + (pixels * bitsPerPixel + 7) / 8; };
  if (!interlaced) return {{height, rowLength(width)}};
  struct Pass {
    std::uint32_t x, y, dx, dy;
  };
  constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
  for (const Pass& pass : kPasses) {
    // Pixels and lines per pass are ceil((size - offset) / step). A pass that gets no columns or
    // no lines stores no rows and is left out: a 1x1 image keeps only the first pass.
    const std::uint64_t columns = width > pass.x ? (width - pass.x + pass.dx - 1) / pass.dx : 0;
    const std::uint64_t lines = height > pass.y ? (height - pass.y + pass.dy - 1) / pass.dy : 0;
    if (columns > 0 && lines > 0) rows.emplace_back(lines, rowLength(columns));
  }
  return rows;
}

// Follows inflated image data row by row.
class PngRowReader {
 public:
  explicit PngRowReader(std::vector<std::pair<std::uint64_t, std::uint64_t>> rows) : rows_(std::move(rows)) {}

  bool done() const { return group_ >= rows_.size(); }
  bool failed() const { return failed_; }

  // Bytes may arrive split anywhere, and left_ carries a row across calls. left_ counts the filter
  // byte read at each row's start. Bytes after the last row are ignored.
  void consume(const std::uint8_t* data, std::size_t length) {
    while (length > 0 && !done() && !failed_) {
      if (left_ == 0) {  // the start of a row: its filter type
        if (*data > 4) {
          failed_ = true;
          return;
        }
        left_ = rows_[group_].second;
      }
      const std::uint64_t take = std::min<std::uint64_t>(left_, length);
      left_ -= take;
      data += take;
      length -= static_cast<std::size_t>(take);
      // A group is one Adam7 pass, or the whole image when not interlaced; done() turns true after
      // the last group.
      if (left_ == 0 && ++row_ == rows_[group_].first) {
        row_ = 0;
        ++group_;
      }
    }
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rows_;
  std::size_t group_ = 0;
  std::uint64_t row_ = 0;
  std::uint64_t left_ = 0;  // bytes of the current row still to come
  bool failed_ = false;
};

}  // namespace

bool verifyPngImageData(std::span<const std::uint8_t> b) {
  std::vector<std::span<const std::uint8_t>> data;
  std::span<const std::uint8_t> header;
  for (std::size_t pos = sizeof kPngSignature; b.size() - pos >= 12;) {
    const std::size_t length = bigEndian32(&b[pos]);
    if (b.size() - pos - 12 < length) return false;
    const std::uint8_t* type = &b[pos + 4];
    // Only a 13-byte IHDR is used: width and height are its first two words, followed by depth and
    // colour type, and byte 12 holds the interlace method.
    if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) header = b.subspan(pos + 8, 13);
    if (std::memcmp(type, "IDAT", 4) == 0) data.push_back(b.subspan(pos + 8, length));
    if (std::memcmp(type, "IEND", 4) == 0) break;
    pos += 12 + length;
  }
  if (header.empty() || data.empty()) return false;
  const std::uint32_t width = bigEndian32(&header[0]), height = bigEndian32(&header[4]);
  const std::uint8_t depth = header[8], colorType = header[9];
  std::uint64_t channels = 0;
  switch (colorType) {
    // Channels per colour type: grey and palette 1, RGB 3, grey with alpha 2, RGBA 4; any other
    // type fails.
    case 0:
    case 3:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      return false;
  }
  PngRowReader reader(pngRows(width, height, channels * depth, header[12] == 1));

  const handles::GObject<GZlibDecompressor> inflater(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB));
  std::array<std::uint8_t, 64 * 1024> out;
  // One extra pass beyond the last IDAT feeds empty input flagged INPUT_AT_END so the inflater
  // flushes what it holds.
  for (std::size_t i = 0; i <= data.size() && !reader.done(); ++i) {
    const bool atEnd = i == data.size();
    static constexpr std::uint8_t kNothing = 0;
    const std::uint8_t* in = atEnd ? &kNothing : data[i].data();
    std::size_t left = atEnd ? 0 : data[i].size();
    for (;;) {
      gsize read = 0, written = 0;
      handles::ErrorSlot error;
      const GConverterResult result = g_converter_convert(
          G_CONVERTER(inflater.get()), in, left, out.data(), out.size(),
          atEnd ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, error.out());
      if (result == G_CONVERTER_ERROR) break;  // bad data, or more input needed: settled by the reader below
      reader.consume(out.data(), written);
      if (reader.failed()) return false;
      in += read;
      left -= read;
      // Stop when the stream ends, the rows are complete or nothing moved. An exhausted chunk goes
      // on to the next one.
      if (result == G_CONVERTER_FINISHED || reader.done() || (read == 0 && written == 0)) break;
      if (left == 0 && !atEnd) break;
    }
  }
  return reader.done() && !reader.failed();
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes a length of at most 32 bits at a time
  for (std::size_t done = 0; done < bytes.size();) {
    // zlib's length parameter is an unsigned int, so the bytes go in pieces of 1 GiB, each
    // continuing the previous CRC.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    crc = ::crc32(crc, bytes.data() + done, static_cast<uInt>(piece));
    done += piece;
  }
  return static_cast<std::uint32_t>(crc);
}

std::optional<ImageFormat> sniffFormat(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= sizeof kPngSignature &&
      std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0)
    return ImageFormat::png;
  // JPEG is recognised by SOI followed by the 0xFF that starts the next marker.
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFormat::jpeg;
  if (startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a")) return ImageFormat::gif;
  if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) return ImageFormat::webp;
  return std::nullopt;
}

const char* loaderName(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "png";
    case ImageFormat::jpeg:
      return "jpeg";
    case ImageFormat::gif:
      return "gif";
    case ImageFormat::webp:
      return "webp";
  }
  return "";
}

Completeness checkStructure(ImageFormat format, std::span<const std::uint8_t> bytes) {
  switch (format) {
    case ImageFormat::png:
      return checkPng(bytes);
    case ImageFormat::jpeg:
      return checkJpeg(bytes);
    case ImageFormat::gif:
      return checkGif(bytes);
    case ImageFormat::webp:
      return checkWebp(bytes);
  }
  return Completeness::malformed;
}

}  // namespace platform::ui::detail
