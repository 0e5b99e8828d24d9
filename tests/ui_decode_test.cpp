#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/ui/BitmapImage.hpp"
#include "platform/ui/ImageContainer.hpp"
#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/UiPrint.hpp"

namespace {

using platform::Data;
using platform::ui::BitmapImage;
using platform::ui::DecodeStatus;
using platform::ui::PixelSize;
using namespace lumora::test;

std::vector<std::uint8_t> bytesOf(const Data& data) {
  return {data.data(), data.data() + data.size()};
}

Data prefix(const Data& data, std::size_t length) {
  return Data(std::vector<std::uint8_t>(data.data(), data.data() + length));
}

void putBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A PNG whose IHDR is changed by `edit` (offsets within the chunk's data) and given a matching CRC.
Data pngWithHeader(void (*edit)(std::vector<std::uint8_t>& ihdrData)) {
  auto bytes = bytesOf(encodeImage(4, 4, "png"));
  std::vector<std::uint8_t> data(bytes.begin() + 16, bytes.begin() + 29);
  edit(data);
  std::copy(data.begin(), data.end(), bytes.begin() + 16);
  const std::span<const std::uint8_t> typeAndData(bytes.data() + 12, 17);
  putBigEndian32(bytes, 29, platform::ui::detail::crc32(typeAndData));
  return Data(std::move(bytes));
}

// A 1x1 grey PNG whose only row names filter type 9, its chunks well formed.
Data pngWithBadFilter() {
  const std::uint8_t raw[] = {9, 0x80};
  // A zlib stream of the two bytes stored uncompressed, with their Adler-32.
  std::vector<std::uint8_t> zlib = {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, raw[0], raw[1]};
  const std::uint32_t a = (1 + raw[0] + raw[1]) % 65521, b = ((1 + raw[0]) + (1 + raw[0] + raw[1])) % 65521;
  for (int i = 3; i >= 0; --i) zlib.push_back(static_cast<std::uint8_t>(((b << 16) | a) >> (8 * i)));
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&png](const char* type, std::vector<std::uint8_t> body) {
    const std::size_t at = png.size();
    png.resize(at + 8);
    putBigEndian32(png, at, static_cast<std::uint32_t>(body.size()));
    std::copy(type, type + 4, png.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    png.insert(png.end(), body.begin(), body.end());
    const std::uint32_t crc = platform::ui::detail::crc32({png.data() + at + 4, body.size() + 4});
    png.resize(png.size() + 4);
    putBigEndian32(png, png.size() - 4, crc);
  };
  chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  chunk("IDAT", zlib);
  chunk("IEND", {});
  return Data(std::move(png));
}

std::size_t find(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> pattern,
                 std::size_t from = 0) {
  auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), pattern.begin(),
                        pattern.end());
  if (it == bytes.end()) throw std::runtime_error("pattern not found");
  return static_cast<std::size_t>(it - bytes.begin());
}

long maxResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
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
    EXPECT_TRUE(image->data().sharesBufferWith(c.bytes));
    const auto raster = image->rasterize(c.size);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->size(), c.size);
  }
  const auto gif = BitmapImage::decode(tinyGif())->rasterize({3, 2});
  EXPECT_EQ(gif->color(0, 0), (platform::ui::RasterImage::Rgba{0, 0, 255, 255}));
  EXPECT_EQ(gif->color(2, 1), (platform::ui::RasterImage::Rgba{255, 0, 0, 255}));
}

TEST(BitmapDecoding, GivesNoneForBytesThatDoNotDecode) {
  const Data png = encodeImage(64, 48, "png");
  const Data jpeg = encodeImage(64, 48, "jpeg");
  const Data gif = tinyGif();

  auto pngDamagedInIdat = bytesOf(png);
  pngDamagedInIdat[find(pngDamagedInIdat, {'I', 'D', 'A', 'T'}) + 6] ^= 0x55;
  auto jpegUndefinedTable = bytesOf(jpeg);  // the first quantization table renamed: table 0 is never defined
  jpegUndefinedTable[find(jpegUndefinedTable, {0xFF, 0xDB}) + 4] = 0x03;
  auto jpegBrokenMarker = bytesOf(jpeg);
  jpegBrokenMarker[find(jpegBrokenMarker, {0xFF, 0xDB})] = 0x12;
  auto gifUnknownBlock = bytesOf(gif);
  gifUnknownBlock[19] = 0x99;

  struct Case {
    std::string name;
    Data bytes;
    DecodeStatus status;
  };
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
  };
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
    for (std::size_t length = 0; length < image.size(); ++length)
      ASSERT_FALSE(BitmapImage::decode(prefix(image, length))) << "prefix of " << length << " bytes";
    for (int round = 0; round < 300; ++round) {
      auto bytes = bytesOf(image);
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i)
        bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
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

TEST(BitmapDecoding, BundledImagesDecode) {
  namespace fs = std::filesystem;
  std::set<std::string> extensions;
  int offline = 0;
  for (const auto& entry : fs::directory_iterator(sourceDir() / "resources/OfflineImages")) {
    SCOPED_TRACE(entry.path().string());
    const auto data = platform::readFile(entry.path());
    ASSERT_TRUE(data);
    EXPECT_EQ(BitmapImage::check(*data).status, DecodeStatus::decodable);
    extensions.insert(entry.path().extension().string());
    ++offline;
  }
  EXPECT_GE(offline, 4);
  EXPECT_EQ(extensions, (std::set<std::string>{".jpeg", ".jpg", ".png"}));
  const auto preview = platform::readFile(sourceDir() / "resources/Assets/WidgetPreviewImage.png");
  ASSERT_TRUE(preview);
  EXPECT_EQ(BitmapImage::check(*preview).status, DecodeStatus::decodable);
}

}  // namespace
