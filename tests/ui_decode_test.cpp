/*
 * Tests bitmap decoding of PNG, JPEG and GIF through BitmapImage::check, decode and rasterize, and
 * tests the streaming PNG rasterizer rasterizePng directly. Helpers build inputs byte by byte:
 * they damage encoded images, rewrite a PNG header with its CRC redone, assemble PNGs from chunks
 * with stored zlib data for any colour type, bit depth and Adam7 layout, and write solid JPEGs
 * with libjpeg. The tests check the status each input yields, that truncated or damaged bytes
 * never crash, how scaling down averages pixels, and that bundled images decode.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/ui/BitmapImage.hpp"
#include "platform/ui/Handles.hpp"
#include "platform/ui/ImageContainer.hpp"
#include "platform/ui/PngRaster.hpp"
#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/UiPrint.hpp"

namespace {

using platform::Data;
using platform::ui::BitmapImage;
using platform::ui::DecodeStatus;
using platform::ui::PixelSize;
namespace handles = platform::ui::handles;
using namespace lumora::test;

// Copies the bytes out so a test can edit them without touching the shared Data.
std::vector<std::uint8_t> bytesOf(const Data& data) {
  return {data.data(), data.data() + data.size()};
}

// Keeps the first `length` bytes in a new buffer; length must not exceed the size.
Data prefix(const Data& data, std::size_t length) {
  return Data(std::vector<std::uint8_t>(data.data(), data.data() + length));
}

// Writes the most significant byte first, as PNG stores lengths, sizes and CRCs: 400 becomes 00 00
// 01 90. Needs four bytes from `at`.
void putBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A PNG whose IHDR is changed by `edit` (offsets within the chunk's data) and given a matching CRC.
Data pngWithHeader(void (*edit)(std::vector<std::uint8_t>& ihdrData)) {
  auto bytes = bytesOf(encodeImage(4, 4, "png"));
  // After the 8-byte signature come IHDR's 4-byte length and 4-byte type, so its 13 data bytes are
  // offsets 16 to 28 and its CRC starts at 29.
  std::vector<std::uint8_t> data(bytes.begin() + 16, bytes.begin() + 29);
  edit(data);
  std::copy(data.begin(), data.end(), bytes.begin() + 16);
  // The CRC covers type and data, 4 + 13 = 17 bytes from offset 12; left stale, it would make the
  // decoder reject the chunk before reading the edited field.
  const std::span<const std::uint8_t> typeAndData(bytes.data() + 12, 17);
  putBigEndian32(bytes, 29, platform::ui::detail::crc32(typeAndData));
  return Data(std::move(bytes));
}

using Chunks = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// A PNG of the given chunks, each given its length and CRC.
Data pngOfChunks(const Chunks& chunks) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& [type, body] : chunks) {
    const std::size_t at = png.size();
    // Reserves the length and type; `type` must have four characters, since the copy fills just
    // the four bytes after the length.
    png.resize(at + 8);
    putBigEndian32(png, at, static_cast<std::uint32_t>(body.size()));
    std::copy(type.begin(), type.end(), png.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    png.insert(png.end(), body.begin(), body.end());
    const std::uint32_t crc = platform::ui::detail::crc32({png.data() + at + 4, body.size() + 4});
    png.resize(png.size() + 4);
    putBigEndian32(png, png.size() - 4, crc);
  }
  return Data(std::move(png));
}

std::vector<std::uint8_t> ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                               std::uint8_t colorType, bool interlaced = false) {
  // Bytes 10 and 11, compression and filter method, stay 0, the only values PNG defines; byte 12
  // is the interlace method, 1 for Adam7.
  std::vector<std::uint8_t> body(13);
  putBigEndian32(body, 0, width);
  putBigEndian32(body, 4, height);
  body[8] = depth;
  body[9] = colorType;
  body[12] = interlaced ? 1 : 0;
  return body;
}

// A zlib stream holding `raw` in stored (uncompressed) blocks.
std::vector<std::uint8_t> storedZlib(const std::vector<std::uint8_t>& raw) {
  // The two-byte zlib header, followed by stored deflate blocks and the Adler-32 trailer.
  std::vector<std::uint8_t> zlib = {0x78, 0x01};
  std::size_t pos = 0;
  // A do-while, so that empty input still yields one final, empty block: a stream needs at least
  // one block.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    const auto u8 = [](std::size_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    // Block header: first byte 1 on the last block (final bit, stored type) and 0 before it, then
    // LEN and its complement NLEN, low byte first. 70000 bytes become blocks of 65535 and 4465.
    zlib.insert(zlib.end(), {u8(pos + n == raw.size()), u8(n), u8(n >> 8), u8(~n), u8(~n >> 8)});
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  // Adler-32 of the uncompressed bytes, modulo 65521, appended most significant byte first with
  // `b` in the high half.
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  for (int i = 3; i >= 0; --i) zlib.push_back(static_cast<std::uint8_t>(((b << 16) | a) >> (8 * i)));
  return zlib;
}

// The samples of one pixel, each below 2^depth.
using Samples = std::vector<std::uint16_t>;

// A PNG (colour type, bit depth and Adam7 as given) whose pixel (x, y) has the samples `pixel(x, y)`; `extra`
// chunks (PLTE, tRNS) go before the image data, stored uncompressed with filter type 0.
Data pngImage(int width, int height, int depth, std::uint8_t colorType, bool interlaced,
              const std::function<Samples(int, int)>& pixel, const Chunks& extra = {}) {
  // Each pass starts at (x, y) and steps dx across and dy down; the seven interlaced entries are
  // the Adam7 passes, and a plain image is one pass over every pixel.
  struct Pass {
    int x, y, dx, dy;
  };
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  std::vector<std::uint8_t> raw;
  for (const Pass& pass : passes) {
    // A pass starting right of the last column has no pixels and gets no rows, not even filter
    // bytes; one starting below the last row is skipped by the row loop.
    if (pass.x >= width) continue;
    for (int y = pass.y; y < height; y += pass.dy) {
      raw.push_back(0);
      std::uint32_t bits = 0;
      int count = 0;
      for (int x = pass.x; x < width; x += pass.dx)
        for (const std::uint16_t sample : pixel(x, y)) {
          if (depth == 16) {
            raw.insert(raw.end(),
                       {static_cast<std::uint8_t>(sample >> 8), static_cast<std::uint8_t>(sample)});
            continue;
          }
          // Smaller depths pack samples from the high bits down: at depth 4, samples 3 then 5 give
          // the byte 0x35.
          bits = (bits << depth) | sample;
          count += depth;
          if (count == 8) {
            raw.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
          }
        }
      // A row ending mid-byte is padded with zero bits on the right: twelve 1-bit samples give one
      // full byte, then four bits shifted up by 4.
      if (count > 0) raw.push_back(static_cast<std::uint8_t>(bits << (8 - count)));
    }
  }
  Chunks chunks = {{"IHDR", ihdr(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 static_cast<std::uint8_t>(depth), colorType, interlaced)}};
  // Extra chunks sit between IHDR and IDAT, where PLTE and tRNS must come.
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  chunks.insert(chunks.end(), {{"IDAT", storedZlib(raw)}, {"IEND", {}}});
  return pngOfChunks(chunks);
}

// A 1x1 grey PNG whose only row names filter type 9, its chunks well formed.
Data pngWithBadFilter() {
  // PNG defines filter types 0 to 4; the byte after the 9 is the pixel's one grey sample.
  return pngOfChunks({{"IHDR", ihdr(1, 1, 8, 0)}, {"IDAT", storedZlib({9, 0x80})}, {"IEND", {}}});
}

std::size_t find(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> pattern,
                 std::size_t from = 0) {
  auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), pattern.begin(),
                        pattern.end());
  if (it == bytes.end()) throw std::runtime_error("pattern not found");
  return static_cast<std::size_t>(it - bytes.begin());
}

// A JPEG of one colour in the given colour space (JCS_GRAYSCALE: one sample; JCS_CMYK: four, stored inverted
// with an Adobe marker as Adobe's programs write them).
Data solidJpeg(int width, int height, J_COLOR_SPACE space, const std::vector<std::uint8_t>& samples) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  // There is one component per sample: `samples` must hold one value for grey and four for CMYK.
  info.input_components = static_cast<int>(samples.size());
  info.in_color_space = space;
  // jpeg_set_defaults reads in_color_space, so that field has to be set before the call.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row;
  for (int x = 0; x < width; ++x) row.insert(row.end(), samples.begin(), samples.end());
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return Data(std::move(bytes));
}

long maxResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the peak resident size, in kilobytes on Linux. Being a peak, it never falls, so a
  // difference shows only growth beyond the earlier peak.
  return usage.ru_maxrss;
}

TEST(BitmapDecoding, DecodesPngJpegAndGifWithTheirOwnSize) {
  struct Case {
    std::string format;
    Data bytes;
    PixelSize size;
  };
  const std::vector<Case> cases = {
      {"png", encodeImage(64, 48, "png"), {64, 48}},
      {"jpeg", encodeImage(64, 48, "jpeg"), {64, 48}},
      {"gif", tinyGif(), {3, 2}},
      {"jpeg", solidJpeg(16, 8, JCS_GRAYSCALE, {200}), {16, 8}},
      {"jpeg", solidJpeg(16, 8, JCS_CMYK, {255, 0, 255, 255}), {16, 8}},  // inverted: magenta
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const auto check = BitmapImage::check(c.bytes);
    EXPECT_EQ(check.status, DecodeStatus::decodable);
    EXPECT_EQ(check.format, c.format);
    const auto image = BitmapImage::decode(c.bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelSize(), c.size);
    EXPECT_EQ(image->size().width, c.size.width);
    // The decoded image is expected to keep the caller's bytes rather than a copy of them.
    EXPECT_TRUE(image->data().sharesBufferWith(c.bytes));
    const auto raster = image->rasterize(c.size);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->size(), c.size);
  }
  // Rasterized at its own 3x2 size, so no averaging blends the GIF's palette colours.
  const auto gif = BitmapImage::decode(tinyGif())->rasterize({3, 2});
  EXPECT_EQ(gif->color(0, 0), (platform::ui::RasterImage::Rgba{0, 0, 255, 255}));
  EXPECT_EQ(gif->color(2, 1), (platform::ui::RasterImage::Rgba{255, 0, 0, 255}));
  // JPEG is lossy, so colour channels may differ by up to 3 levels; alpha must match exactly.
  auto near = [](platform::ui::RasterImage::Rgba a, platform::ui::RasterImage::Rgba b) {
    return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3 && a.a == b.a;
  };
  const auto grey = BitmapImage::decode(cases[3].bytes)->rasterize({8, 4});
  EXPECT_TRUE(near(grey->color(3, 2), {200, 200, 200, 255})) << testing::PrintToString(grey->color(3, 2));
  // Adobe-inverted samples store 255 minus the ink, so 255, 0, 255, 255 means cyan 0, magenta 255,
  // yellow 0 and black 0: pure magenta, 255, 0, 255.
  const auto cmyk = BitmapImage::decode(cases[4].bytes)->rasterize({8, 4});
  EXPECT_TRUE(near(cmyk->color(3, 2), {255, 0, 255, 255})) << testing::PrintToString(cmyk->color(3, 2));
}

TEST(BitmapDecoding, GivesNoneForBytesThatDoNotDecode) {
  const Data png = encodeImage(64, 48, "png");
  const Data jpeg = encodeImage(64, 48, "jpeg");
  const Data gif = tinyGif();

  auto pngDamagedInIdat = bytesOf(png);
  // Offset 6 from the chunk type is the third byte of IDAT's data; its CRC is left as it was.
  pngDamagedInIdat[find(pngDamagedInIdat, {'I', 'D', 'A', 'T'}) + 6] ^= 0x55;
  auto jpegUndefinedTable = bytesOf(jpeg);  // the first quantization table renamed: table 0 is never defined
  // After the 2-byte marker and the 2-byte length, byte 4 holds precision and table number; 0x03
  // keeps 8-bit precision and names table 3.
  jpegUndefinedTable[find(jpegUndefinedTable, {0xFF, 0xDB}) + 4] = 0x03;
  auto jpegBrokenMarker = bytesOf(jpeg);
  // The 0xFF that opens the marker becomes 0x12, so no marker starts there.
  jpegBrokenMarker[find(jpegBrokenMarker, {0xFF, 0xDB})] = 0x12;
  auto jpegOversized = bytesOf(jpeg);  // the frame header declaring 20000x20000
  // In the SOF0 frame header, after marker, length and the precision byte, height sits at offset 5
  // and width at offset 7, each two bytes, high byte first.
  const std::size_t frame = find(jpegOversized, {0xFF, 0xC0});
  for (const std::size_t at : {frame + 5, frame + 7}) {
    jpegOversized[at] = 20000 >> 8;
    jpegOversized[at + 1] = 20000 & 0xFF;
  }
  auto gifUnknownBlock = bytesOf(gif);
  gifUnknownBlock[19] = 0x99;

  struct Case {
    std::string name;
    Data bytes;
    DecodeStatus status;
  };
  // Truncations must report incomplete. Cutting 12 bytes drops exactly the empty IEND chunk
  // (length, type, CRC), cutting 2 drops JPEG's EOI marker, and cutting 1 drops GIF's trailer
  // byte. A header claiming 400 rows against the 4 the data holds counts as corrupt, and so does
  // bit depth 7.
  const std::vector<Case> cases = {
      {"zero bytes", Data(), DecodeStatus::unsupportedFormat},
      {"text", Data(std::string_view("<html>not an image</html>")), DecodeStatus::unsupportedFormat},
      {"svg",
       Data(std::string_view("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                             "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>")),
       DecodeStatus::unsupportedFormat},
      {"tiff", Data(std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}),
       DecodeStatus::unsupportedFormat},
      {"xpm",
       Data(std::string_view("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n")),
       DecodeStatus::unsupportedFormat},
      {"ico", Data(std::vector<std::uint8_t>{0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0}),
       DecodeStatus::unsupportedFormat},
      {"png signature only", prefix(png, 8), DecodeStatus::incomplete},
      {"png cut in half", prefix(png, png.size() / 2), DecodeStatus::incomplete},
      {"png without IEND", prefix(png, png.size() - 12), DecodeStatus::incomplete},
      {"jpeg cut in half", prefix(jpeg, jpeg.size() / 2), DecodeStatus::incomplete},
      {"jpeg without EOI", prefix(jpeg, jpeg.size() - 2), DecodeStatus::incomplete},
      {"gif without trailer", prefix(gif, gif.size() - 1), DecodeStatus::incomplete},
      {"png damaged in IDAT", Data(pngDamagedInIdat), DecodeStatus::corrupt},
      {"png with bit depth 7", pngWithHeader([](auto& ihdr) { ihdr[8] = 7; }), DecodeStatus::corrupt},
      {"png declaring more rows than it holds",
       pngWithHeader([](auto& ihdr) { putBigEndian32(ihdr, 4, 400); }), DecodeStatus::corrupt},
      {"png with a bad filter type", pngWithBadFilter(), DecodeStatus::corrupt},
      {"jpeg with an undefined table", Data(jpegUndefinedTable), DecodeStatus::corrupt},
      {"jpeg with a broken marker", Data(jpegBrokenMarker), DecodeStatus::corrupt},
      {"gif with an unknown block", Data(gifUnknownBlock), DecodeStatus::corrupt},
      {"png declaring 20000x20000", pngWithHeader([](auto& ihdr) {
         putBigEndian32(ihdr, 0, 20000);
         putBigEndian32(ihdr, 4, 20000);
       }),
       DecodeStatus::tooLarge},
      {"png declaring 70000x1", pngWithHeader([](auto& ihdr) {
         putBigEndian32(ihdr, 0, 70000);
         putBigEndian32(ihdr, 4, 1);
       }),
       DecodeStatus::tooLarge},
      {"gif declaring 20000x20000", gifWithScreen(20000, 20000), DecodeStatus::tooLarge},
      {"jpeg declaring 20000x20000", Data(jpegOversized), DecodeStatus::tooLarge},
  };
  // Each case must fail decode as well, not only report its status from check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BitmapImage::check(c.bytes).status, c.status);
    EXPECT_FALSE(BitmapImage::decode(c.bytes));
  }
}

TEST(BitmapDecoding, RefusesAnOversizedImageBeforeAllocatingItsPixels) {
  // A complete GIF whose 20000x20000 screen a decoder would allocate (1.6 GB) before drawing its one small
  // frame.
  const Data gif = gifWithScreen(20000, 20000);
  // Peak memory may grow by less than 64 * 1024 KB, 64 MiB, a small fraction of what the declared
  // canvas needs.
  const long before = maxResidentKilobytes();
  const auto check = BitmapImage::check(gif);
  EXPECT_EQ(check.status, DecodeStatus::tooLarge);
  EXPECT_EQ(check.size, (PixelSize{20000, 20000}));
  EXPECT_FALSE(BitmapImage::decode(gif));
  EXPECT_LT(maxResidentKilobytes() - before, 64 * 1024);
}

TEST(BitmapDecoding, NoPrefixDecodesAndDamagedBytesNeverCrash) {
  std::mt19937 random(20240611);
  for (const Data& image : {encodeImage(24, 16, "png"), encodeImage(24, 16, "jpeg"), tinyGif()}) {
    // Every proper prefix, from zero bytes up to one short of the whole file, must fail to decode.
    for (std::size_t length = 0; length < image.size(); ++length)
      ASSERT_FALSE(BitmapImage::decode(prefix(image, length))) << "prefix of " << length << " bytes";
    for (int round = 0; round < 300; ++round) {
      auto bytes = bytesOf(image);
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i)
        bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      // Damaged bytes may still decode; rasterizing then exercises the pixel work too, and only a
      // crash fails the test.
      if (const auto decoded = BitmapImage::decode(Data(std::move(bytes)))) {
        (void)decoded->rasterize({7, 5});
      }
    }
  }
}

TEST(BitmapDecoding, RasterizesScaledDownAndNeverEnlarges) {
  for (const char* format : {"png", "jpeg"}) {
    SCOPED_TRACE(format);
    const auto image = BitmapImage::decode(encodeImage(800, 600, format));
    ASSERT_TRUE(image);
    const auto small = image->rasterize({100, 75});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), (PixelSize{100, 75}));
    const auto left = small->color(10, 37), right = small->color(90, 37);
    EXPECT_GT(left.r, 230);
    EXPECT_LT(left.b, 25);
    EXPECT_GT(right.b, 230);
    EXPECT_LT(right.r, 25);
    EXPECT_EQ(image->rasterize({2000, 1500})->size(), (PixelSize{800, 600}));
  }
}

std::string argb(std::uint32_t pixel) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", pixel);
  return text;
}

TEST(PngStreaming, EveryColourTypeAndBitDepthKeepsItsColoursWhenScaledDown) {
  // 12x6, its left half one colour and its right half another, drawn at 5x3: target column 0 covers only the
  // left half and column 4 only the right half.
  const Chunks palette = {{"PLTE", {255, 0, 0, 0, 0, 255, 0, 255, 0}}, {"tRNS", {255, 128}}};
  struct Case {
    std::string name;
    int depth;
    std::uint8_t colorType;
    bool interlaced;
    Samples left, right;
    std::uint32_t leftPixel, rightPixel;  // premultiplied ARGB
    Chunks extra = {};
  };
  // Worked examples, all premultiplied: blue at alpha 128 gives 0x80000080, and grey 100 at alpha
  // 64 gives 100 x 64 / 255, about 25 (0x19), so 0x40191919. A 16-bit alpha of 0x8000 reduces to
  // 0x80, and tRNS grey 50 makes the right half fully transparent.
  const std::vector<Case> cases = {
      {"8-bit RGB", 8, 2, false, {255, 0, 0}, {0, 0, 255}, 0xFFFF0000, 0xFF0000FF},
      {"8-bit RGBA", 8, 6, false, {255, 0, 0, 255}, {0, 0, 255, 128}, 0xFFFF0000, 0x80000080},
      {"16-bit RGBA", 16, 6, false, {0xFFFF, 0, 0, 0xFFFF}, {0, 0, 0xFFFF, 0x8000}, 0xFFFF0000, 0x80000080},
      {"8-bit grey", 8, 0, false, {200}, {50}, 0xFFC8C8C8, 0xFF323232},
      {"1-bit grey", 1, 0, false, {1}, {0}, 0xFFFFFFFF, 0xFF000000},
      {"8-bit grey, tRNS", 8, 0, false, {200}, {50}, 0xFFC8C8C8, 0x00000000, {{"tRNS", {0, 50}}}},
      {"8-bit grey and alpha", 8, 4, false, {200, 255}, {100, 64}, 0xFFC8C8C8, 0x40191919},
      {"4-bit palette, tRNS", 4, 3, false, {0}, {1}, 0xFFFF0000, 0x80000080, palette},
      {"interlaced 8-bit RGBA", 8, 6, true, {255, 0, 0, 255}, {0, 0, 255, 128}, 0xFFFF0000, 0x80000080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pixel function ignores y: columns 0 to 5 take `left`, and 6 to 11 take `right`.
    const auto image = BitmapImage::decode(pngImage(
        12, 6, c.depth, c.colorType, c.interlaced, [&c](int x, int) { return x < 6 ? c.left : c.right; },
        c.extra));
    ASSERT_TRUE(image);
    const auto raster = image->rasterize({5, 3});
    ASSERT_TRUE(raster);
    ASSERT_EQ(raster->size(), (PixelSize{5, 3}));
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(argb(raster->pixel(0, y)), argb(c.leftPixel));
      EXPECT_EQ(argb(raster->pixel(4, y)), argb(c.rightPixel));
    }
  }
}

TEST(PngStreaming, AveragesTheAreaEachPixelCoversWeightedByAlpha) {
  // One-pixel stripes: sampling would keep one stripe's colour, averaging straight colour would darken white
  // against transparent black.
  const auto stripes = [](Samples even, Samples odd) {
    return [even, odd](int x, int) { return x % 2 == 0 ? even : odd; };
  };
  // Eight columns go into four, so each target covers one opaque white stripe and one transparent
  // stripe; half coverage gives 128 in every premultiplied channel.
  const auto clear =
      BitmapImage::decode(pngImage(8, 4, 8, 6, false, stripes({255, 255, 255, 255}, {0, 0, 0, 0})))
          ->rasterize({4, 2});
  ASSERT_TRUE(clear);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(argb(clear->pixel(x, y)), "0x80808080") << x << "," << y;

  // Ten columns into four: each target pixel covers two and a half, the half counting half.
  const auto grey = BitmapImage::decode(pngImage(10, 2, 8, 0, false, stripes({255}, {0})))->rasterize({4, 1});
  ASSERT_TRUE(grey);
  // Target 0 covers columns 0 (255), 1 (0) and half of 2 (255): (255 + 0 + 127.5) / 2.5 = 153.
  // Target 2 covers 5 (0), 6 (255) and half of 7 (0): 255 / 2.5 = 102. Targets 1 and 3 mirror
  // these.
  const std::uint8_t expected[] = {153, 153, 102, 102};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(grey->color(x, 0).g, expected[x]) << x;
}

TEST(PngStreaming, LooksLikeGdkPixbufBilinearScaling) {
  // A detailed image with varying alpha, scaled down by 2.4 across and 2.3 down.
  const Data png = pngImage(240, 161, 8, 6, false, [](int x, int y) -> Samples {
    const double u = x / 240.0, v = y / 161.0;
    const double wave = 0.5 + 0.5 * std::sin(40 * u + 25 * v + 6 * std::sin(11 * v));
    return {static_cast<std::uint16_t>(255 * wave), static_cast<std::uint16_t>(255 * u),
            static_cast<std::uint16_t>(255 * (1 - wave) * v), static_cast<std::uint16_t>(40 + 215 * u * v)};
  });
  const auto ours = BitmapImage::decode(png)->rasterize({100, 70});
  ASSERT_TRUE(ours);

  handles::ErrorSlot error;
  const handles::GObject<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", error.out()));
  // close finishes decoding and fails on incomplete data; the pixbuf it yields belongs to the
  // loader.
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader.get(), error.out()));
  const handles::GObject<GdkPixbuf> theirs(
      gdk_pixbuf_scale_simple(gdk_pixbuf_loader_get_pixbuf(loader.get()), 100, 70, GDK_INTERP_BILINEAR));
  ASSERT_TRUE(theirs);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(theirs.get()), 4);
  int worst = 0;
  long total = 0;
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 100; ++x) {
      const guint8* p =
          gdk_pixbuf_read_pixels(theirs.get()) + y * gdk_pixbuf_get_rowstride(theirs.get()) + x * 4;
      const std::uint32_t pixel = ours->pixel(x, y);
      for (int c = 0; c < 4; ++c) {
        // Our raster is premultiplied ARGB: red, green and blue at shifts 16, 8 and 0, alpha at
        // 24.
        const int mine = static_cast<int>((pixel >> (c == 3 ? 24 : 16 - 8 * c)) & 0xFF);
        // gdk-pixbuf stores straight RGBA, so its colour is premultiplied with rounding before
        // comparing: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
        const int premultiplied = c == 3 ? p[3] : (p[c] * p[3] + 127) / 255;
        worst = std::max(worst, std::abs(mine - premultiplied));
        total += std::abs(mine - premultiplied);
      }
    }
  // gdk-pixbuf quantises its filter's offsets and weights, so steep gradients differ by a few levels;
  // sampling or a misweighted filter differs by tens.
  EXPECT_LE(worst, 5);
  EXPECT_LT(static_cast<double>(total) / (70 * 100 * 4), 1.0);
}

TEST(PngStreaming, BrokenDataGivesNoImageAndNeverCrashes) {
  using platform::ui::detail::rasterizePng;
  const Data png = encodeImage(24, 16, "png");
  auto bytes = bytesOf(png);
  const std::size_t idat = find(bytes, {'I', 'D', 'A', 'T'}) - 4;
  const std::size_t idatLength = (std::size_t{bytes[idat]} << 24) | (std::size_t{bytes[idat + 1]} << 16) |
                                 (std::size_t{bytes[idat + 2]} << 8) | bytes[idat + 3];
  // The chunk spans 12 + length bytes (length, type, CRC). The next type starting with 'I'
  // confirms IEND follows, so every prefix below that bound lacks some image data.
  ASSERT_EQ(bytes[idat + 12 + idatLength + 4], 'I') << "one IDAT, then IEND";
  for (std::size_t length = 0; length < idat + 12 + idatLength; ++length)
    ASSERT_FALSE(rasterizePng(prefix(png, length).bytes(), {7, 5}).raster)
        << "prefix of " << length << " bytes";

  // The last entry is a palette image without PLTE; its 6 data bytes fit exactly, two rows of one
  // filter byte and two indices each.
  for (const Data& broken :
       {pngWithBadFilter(), pngWithHeader([](auto& ihdr) { putBigEndian32(ihdr, 4, 400); }),
        pngWithHeader([](auto& ihdr) { ihdr[8] = 7; }),
        pngOfChunks({{"IHDR", ihdr(2, 2, 8, 3)}, {"IDAT", storedZlib({0, 0, 0, 0, 0, 0})}, {"IEND", {}}})})
    EXPECT_FALSE(rasterizePng(broken.bytes(), {7, 5}).raster);

  // Damage inside the compressed rows, the CRC made to match, so that zlib and the row filters meet it.
  std::mt19937 random(20240612);
  for (int round = 0; round < 500; ++round) {
    auto damaged = bytes;
    const int flips = 1 + static_cast<int>(random() % 3);
    // Offsets are drawn within the data, 8 bytes past the length field, so neither the header nor
    // the CRC is hit.
    for (int i = 0; i < flips; ++i)
      damaged[idat + 8 + random() % idatLength] ^= static_cast<std::uint8_t>(1 + random() % 255);
    putBigEndian32(damaged, idat + 8 + idatLength,
                   platform::ui::detail::crc32({damaged.data() + idat + 4, idatLength + 4}));
    const auto result = rasterizePng(Data(std::move(damaged)).bytes(), {7, 5});
    if (result.raster) {
      EXPECT_EQ(result.raster->size(), (PixelSize{7, 5}));
    }
  }
}

TEST(BitmapDecoding, BundledImagesDecode) {
  namespace fs = std::filesystem;
  std::set<std::string> extensions;
  int offline = 0;
  // Every file in the folder must be decodable; its extension is collected for the set check
  // below.
  for (const auto& entry : fs::directory_iterator(sourceDir() / "resources/OfflineImages")) {
    SCOPED_TRACE(entry.path().string());
    const auto data = platform::readFile(entry.path());
    ASSERT_TRUE(data);
    EXPECT_EQ(BitmapImage::check(*data).status, DecodeStatus::decodable);
    extensions.insert(entry.path().extension().string());
    ++offline;
  }
  EXPECT_GE(offline, 4);
  // Exactly these three extensions are allowed: any other kind of file in the folder fails the
  // test.
  EXPECT_EQ(extensions, (std::set<std::string>{".jpeg", ".jpg", ".png"}));
  const auto preview = platform::readFile(sourceDir() / "resources/Assets/WidgetPreviewImage.png");
  ASSERT_TRUE(preview);
  EXPECT_EQ(BitmapImage::check(*preview).status, DecodeStatus::decodable);
}

}  // namespace
