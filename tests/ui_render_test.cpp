/*
 * Renders views and laid-out trees into RasterImage pixels at scales 1 and 2, then checks colours
 * at chosen points and counts pixels against frames taken from layout. Points convert to pixels by
 * multiplying by the scale, so one point covers scale×scale pixels. The later tests cover PNG
 * output: writing replaces the target whole and matches what cairo's own PNG writer produces once
 * both are decoded. They also check that writing clears only the leftover temporary files that
 * follow the writer's naming pattern.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/ui/Render.hpp"
#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/UiPrint.hpp"

namespace {

using namespace platform::ui;
using Rgba = RasterImage::Rgba;

// Each rendering test runs at both scales, so every pixel position is computed as points times
// scale.
constexpr double kScales[] = {1, 2};

// Pixels whose centres lie inside `frame` (in points) and, separately, outside it grown by `margin` points.
struct PixelCount {
  int inside = 0;
  int outside = 0;
};
// Classifies each matching pixel by its centre in points; pixels whose centres fall in the band
// between the frame and the frame grown by margin are counted in neither, so antialiased edges are
// not counted as stray.
PixelCount countPixels(const RasterImage& image, double scale, Rect frame, double margin,
                       const std::function<bool(Rgba)>& matches) {
  PixelCount count;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      if (!matches(image.color(x, y))) continue;
      const Point centre{(x + 0.5) / scale, (y + 0.5) / scale};
      if (frame.contains(centre))
        ++count.inside;
      else if (!Rect{frame.x - margin, frame.y - margin, frame.width + 2 * margin, frame.height + 2 * margin}
                    .contains(centre))
        ++count.outside;
    }
  return count;
}

Rgba at(const RasterImage& image, double scale, Point p) {
  // Truncates point times scale to a pixel index, so {20, 15} at scale 2 reads pixel (40, 30).
  return image.color(static_cast<int>(p.x * scale), static_cast<int>(p.y * scale));
}

constexpr Rgba kTransparent{0, 0, 0, 0};
constexpr Rgba kRed{255, 59, 48, 255};
constexpr Rgba kGreen{40, 205, 65, 255};

TEST(UiRender, ColouredRectangleOverTheContainerBackground) {
  for (const double scale : kScales) {
    SCOPED_TRACE(scale);
    const auto image =
        render(View(Color::red).padding(10).containerBackground(Color::green), {40, 30}, scale);
    // The image is 40x30 points times the scale, 80x60 pixels at scale 2.
    ASSERT_EQ(image.size(), (PixelSize{static_cast<int>(40 * scale), static_cast<int>(30 * scale)}));
    EXPECT_EQ(at(image, scale, {20, 15}), kRed);
    // The red rectangle spans points 10 to 30 across and 10 to 20 down; these reads check the
    // first and last red pixels and the green pixels just outside them on the left and right.
    EXPECT_EQ(image.color(static_cast<int>(10 * scale), static_cast<int>(10 * scale)), kRed);
    EXPECT_EQ(image.color(static_cast<int>(30 * scale) - 1, static_cast<int>(20 * scale) - 1), kRed);
    EXPECT_EQ(image.color(static_cast<int>(10 * scale) - 1, static_cast<int>(15 * scale)), kGreen);
    EXPECT_EQ(image.color(static_cast<int>(30 * scale), static_cast<int>(15 * scale)), kGreen);
    EXPECT_EQ(at(image, scale, {1, 1}), kGreen);
  }
  EXPECT_EQ(render(View(Color::red), {10, 10}, 1).color(5, 5), kRed);
  // An empty view draws nothing and leaves transparent pixels, and a scale of zero is rejected
  // with platform::Error.
  EXPECT_EQ(render(View(), {10, 10}, 1).color(5, 5), kTransparent);
  EXPECT_THROW(render(View(), {10, 10}, 0), platform::Error);
}

TEST(UiRender, OrangeSymbolIsDrawnWhereItWasLaidOut) {
  const View errorView =
      VStack(HorizontalAlignment::center, {Image::systemName("exclamationmark.triangle.fill")
                                               .font(Font::largeTitle)
                                               .foregroundColor(Color::orange),
                                           Text("Something went wrong").font(Font::caption)});
  // The tree is laid out once and the same frames are rendered at both scales.
  const auto tree = layout(errorView, {170, 170});
  const LayoutNode* symbol = tree.find("Image", "exclamationmark.triangle.fill");
  ASSERT_TRUE(symbol);
  // Accepts opaque pixels with strong red, middling green and little blue, covering the
  // antialiased shades of the orange symbol.
  const auto orange = [](Rgba c) { return c.a > 200 && c.r > 230 && c.g > 110 && c.g < 180 && c.b < 60; };
  for (const double scale : kScales) {
    SCOPED_TRACE(scale);
    const auto image = render(tree, {170, 170}, scale);
    const auto count = countPixels(image, scale, symbol->frame, 1, orange);
    const double area = symbol->frame.width * symbol->frame.height * scale * scale;
    // At least 30 percent of the symbol's frame area in pixels must be orange, and none of it may
    // lie more than 1 point outside the frame.
    EXPECT_GT(count.inside, area * 0.3);
    EXPECT_EQ(count.outside, 0);
  }
}

TEST(UiRender, TextIsDrawnInsideItsFrame) {
  const auto tree = layout(Text("Daily Lumora 123").multilineTextAlignment(TextAlignment::center), {200, 60});
  for (const double scale : kScales) {
    SCOPED_TRACE(scale);
    const auto image = render(tree, {200, 60}, scale);
    // Dark, mostly opaque pixels stand for the glyphs; more than 40 at scale 1, or 160 at scale 2,
    // must lie in the frame and none beyond a 1-point margin.
    const auto count = countPixels(image, scale, tree.frame, 1, [](Rgba c) { return c.a > 128 && c.r < 60; });
    EXPECT_GT(count.inside, 40 * scale * scale);
    EXPECT_EQ(count.outside, 0);
  }
}

TEST(UiRender, CapsuleClipLeavesTheCornersUntouchedAndSmoothsItsEdge) {
  // Both corner styles must leave the four corner pixels transparent and fill the centre and the
  // middle of the top edge, where the straight side of a 100x40 capsule runs.
  for (const auto style : {RoundedCornerStyle::continuous, RoundedCornerStyle::circular})
    for (const double scale : kScales) {
      SCOPED_TRACE(scale);
      const auto image = render(View(Color::green).clipShape(Capsule{style}), {100, 40}, scale);
      const int w = image.width(), h = image.height();
      for (const auto& corner :
           {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}})
        EXPECT_EQ(image.color(corner.first, corner.second), kTransparent);
      EXPECT_EQ(image.color(w / 2, h / 2), kGreen);
      EXPECT_EQ(image.color(w / 2, 0), kGreen);
      // Pixels with partial alpha come from antialiasing along the rounded ends; more than 8 of
      // them shows that the edge is smoothed.
      const auto partial =
          countPixels(image, scale, {0, 0, 100, 40}, 0, [](Rgba c) { return c.a > 0 && c.a < 255; });
      EXPECT_GT(partial.inside, 8);
    }
}

TEST(UiRender, BitmapIsDrawnFittedIntoItsFrame) {
  const auto bitmap = BitmapImage::decode(lumora::test::encodeImage(200, 100, "png"));
  ASSERT_TRUE(bitmap);
  for (const double scale : kScales) {
    SCOPED_TRACE(scale);
    // The 200x100 bitmap fits 100x100 as 100x50 from y 25 to 75, so y 20 and y 80 lie above and
    // below it and stay transparent.
    const auto image = render(Image(*bitmap).resizable().scaledToFit(), {100, 100}, scale);
    // The assertions expect a red sample on the left and a blue one on the right, so the picture
    // must not come out mirrored or its channels swapped.
    const Rgba left = at(image, scale, {20, 50}), right = at(image, scale, {80, 50});
    EXPECT_EQ(left.a, 255);
    EXPECT_GT(left.r, 240);
    EXPECT_LT(left.b, 15);
    EXPECT_EQ(right.a, 255);
    EXPECT_GT(right.b, 240);
    EXPECT_EQ(at(image, scale, {50, 20}), kTransparent);
    EXPECT_EQ(at(image, scale, {50, 80}), kTransparent);
  }
}

TEST(UiRender, ThinMaterialBlursAndLightensWhatLiesBeneath) {
  const Color black{0, 0, 0, 1}, white{1, 1, 1, 1}, clear{0, 0, 0, 0};
  // A black half and a white half, each 50 wide, under a clear full-size view whose thin material
  // background covers both.
  const auto image = render(
      ZStack({HStack(VerticalAlignment::center, 0, {black, white}), View(clear).background(Material::thin)}),
      {100, 40}, 1);
  const Rgba farLeft = image.color(3, 20), farRight = image.color(96, 20);
  // Pixels 49 and 50 sit either side of the black-white boundary at x 50; after blurring they must
  // differ by less than 30.
  const Rgba edgeLeft = image.color(49, 20), edgeRight = image.color(50, 20);
  EXPECT_GT(farLeft.r, 60);  // black, lightened
  EXPECT_LT(farLeft.r, 140);
  EXPECT_GT(farRight.r, 245);
  EXPECT_GT(edgeLeft.r, 110);  // blurred across the edge between black and white
  EXPECT_LT(edgeRight.r, 230);
  EXPECT_LT(std::abs(edgeRight.r - edgeLeft.r), 30);
}

TEST(UiRender, WritesPngFilesWhole) {
  lumora::test::TempDir dir;
  const auto target = dir.path() / "medium.png";
  // Scale 2 makes the 30x20 view 60x40 pixels.
  const auto image = render(View(Color::red).padding(4), {30, 20}, 2);
  image.writePng(target);
  render(View(Color::green), {30, 20}, 2).writePng(target);  // replaces the file
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  // Only the target remains, so replacing the file leaves no temporary file behind.
  EXPECT_EQ(files, 1);
  const auto written = BitmapImage::decode(*platform::readFile(target));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->pixelSize(), (PixelSize{60, 40}));
  EXPECT_EQ(written->rasterize({60, 40})->color(1, 1), kGreen);

  // Writing into a directory that doesn't exist fails with platform::Error and does not create the
  // directory.
  EXPECT_THROW(image.writePng(dir.path() / "missing" / "medium.png"), platform::Error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// The pixels of a PNG file as straight-alpha RGBA bytes, row after row.
std::vector<std::uint8_t> decodedRgba(const std::filesystem::path& file) {
  // When gdk-pixbuf can't load the file, this records a non-fatal failure, frees the GError once
  // it is reported and returns an empty vector.
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!pixbuf) {
    ADD_FAILURE() << file << ": " << (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return {};
  }
  std::vector<std::uint8_t> rgba;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    // Each row starts rowstride bytes after the previous one, which can exceed width times
    // channels because of row padding.
    const guint8* row =
        gdk_pixbuf_read_pixels(pixbuf) + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(pixbuf);
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x, row += channels)
      rgba.insert(rgba.end(), {row[0], row[1], row[2], channels == 4 ? row[3] : std::uint8_t{255}});
  }
  // Drops the reference returned by gdk_pixbuf_new_from_file, freeing the pixbuf.
  g_object_unref(pixbuf);
  return rgba;
}

TEST(UiRender, WritesThePixelsCairosPngWriterWrites) {
  // Premultiplied ARGB: transparent, opaque, and semi-transparent ones whose colour rounds either way when
  // divided by alpha.
  const std::vector<std::vector<std::uint32_t>> images = {
      {0x00000000, 0xFF000000, 0xFFFFFFFF, 0x80402010, 0x01010000, 0x7F7F7F7F, 0xFE123456, 0x10080402,
       0x03020100, 0xC0BFA050, 0x40404040, 0xFF0080FF},
      {0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFFA0B0C0},  // opaque: written without alpha
  };
  lumora::test::TempDir dir;
  for (const auto& pixels : images) {
    // Two identical rows of the listed pixels, one pixel per word.
    RasterImage image(static_cast<int>(pixels.size()), 2);
    // cairo requires a flush before surface data is touched directly and mark_dirty afterwards, so
    // that it drops any cached state about those pixels.
    cairo_surface_flush(image.surface());
    for (int y = 0; y < 2; ++y)
      std::memcpy(cairo_image_surface_get_data(image.surface()) +
                      static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image.surface()),
                  pixels.data(), pixels.size() * 4);
    cairo_surface_mark_dirty(image.surface());
    image.writePng(dir.path() / "ours.png");
    ASSERT_EQ(cairo_surface_write_to_png(image.surface(), (dir.path() / "cairo.png").c_str()),
              CAIRO_STATUS_SUCCESS);
    const auto ours = decodedRgba(dir.path() / "ours.png");
    EXPECT_EQ(ours.size(), pixels.size() * 2 * 4);
    // Both files are decoded to straight-alpha RGBA, so only the pixel values after
    // unpremultiplying are compared, not the PNG encoding.
    EXPECT_EQ(ours, decodedRgba(dir.path() / "cairo.png"));
  }
}

TEST(UiRender, WritingRemovesOnlyItsOwnStaleTemporaryFiles) {
  lumora::test::TempDir dir;
  // Names that match the writer's pattern for large.png: a leading dot, the target name, .tmp- and
  // six letters or digits.
  const std::set<std::string> stale = {".large.png.tmp-Ab12Cd", ".large.png.tmp-XXXXXX"};
  // Near misses that must survive: five or seven characters, another target, no leading dot, a dot
  // among the six characters, and an unrelated file.
  const std::set<std::string> others = {".large.png.tmp-Ab12C",  ".large.png.tmp-Ab12Cde",
                                        ".small.png.tmp-Ab12Cd", "large.png.tmp-Ab12Cd",
                                        ".large.png.tmp-Ab.2Cd", "photo.png"};
  for (const auto& names : {stale, others})
    for (const auto& name : names) std::ofstream(dir.path() / name) << "left over";
  // Its name matches the pattern, but it is a directory and so it is kept.
  std::filesystem::create_directory(dir.path() / ".large.png.tmp-Dir123");  // not a file we made

  render(View(Color::red), {30, 20}, 1).writePng(dir.path() / "large.png");
  std::set<std::string> expected = others;
  expected.insert({"large.png", ".large.png.tmp-Dir123"});
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    found.insert(entry.path().filename().string());
  // The found set equals the others plus the new large.png and the directory, so both stale files
  // are gone.
  EXPECT_EQ(found, expected);
}

}  // namespace
