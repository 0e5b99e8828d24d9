/*
 * Lays views out in a fixed space and checks the frames of the resulting LayoutNode tree; frames
 * are absolute points in that space, with the whole content centred in it. The tests cover image
 * fitting, stack sizing, spacing and sharing of space, padding, text wrapping, and symbol and
 * asset sizing. The last test does hit testing, where hitTest maps a point in the laid-out tree to
 * the intent of the button under it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Layout.hpp"
#include "platform/ui/Render.hpp"
#include "platform/ui/View.hpp"
#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/UiPrint.hpp"

namespace {

using namespace platform::ui;

// Minimal intent whose title is the given name; perform finishes at once with an empty result, so
// only its identity matters to hit tests.
struct NamedIntent : platform::intents::AppIntent {
  explicit NamedIntent(std::string title) : name(std::move(title)) {}
  std::string intentTitle() const override { return name; }
  platform::tasks::Task<platform::intents::IntentResult> perform() override {
    co_return platform::intents::IntentResult{};
  }
  std::string name;
};

// A decoded opaque image of its own size (one point per pixel).
Image bitmap(int width, int height) {
  // Layout names images made from a BitmapImage "bitmap", as the first test expects.
  return Image(*BitmapImage::decode(lumora::test::encodeImage(width, height, "png")));
}

const LayoutNode& child(const LayoutNode& node, std::size_t index) {
  // at() throws std::out_of_range for a missing child, so a tree of the wrong shape fails the test
  // instead of reading past the end.
  return node.children.at(index);
}

TEST(UiLayout, FittedImageTakesTheLargestAspectCorrectSizeCentred) {
  struct Case {
    int width, height;
    Size space;
    Rect expected;
  };
  // Worked case: 200x100 in 364x382 scales by min(364/200, 382/100) = 1.82 to 364x182, centred at
  // y = (382-182)/2 = 100; 100x200 in 364x170 scales by 0.85 to 85x170 at x = (364-85)/2 = 139.5;
  // 30x30 grows to 170x170 at x = 97.
  const std::vector<Case> cases = {
      {200, 100, {364, 382}, {0, 100, 364, 182}},
      {200, 100, {170, 170}, {0, 42.5, 170, 85}},
      {100, 200, {364, 170}, {139.5, 0, 85, 170}},
      {30, 30, {364, 170}, {97, 0, 170, 170}},  // enlarged to fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto tree = layout(bitmap(c.width, c.height).resizable().scaledToFit(), c.space);
    EXPECT_EQ(tree.type, "Image");
    EXPECT_EQ(tree.name, "bitmap");
    EXPECT_EQ(tree.frame, c.expected);
  }
  // Without resizable() an image keeps its own size.
  EXPECT_EQ(layout(bitmap(200, 100), {100, 100}).frame, (Rect{-50, 0, 200, 100}));
}

TEST(UiLayout, ZStackIsAsLargeAsItsLargestChildAndAlignsTheOthers) {
  struct Case {
    Alignment alignment;
    Point small;
  };
  // The stack takes the 100x50 child's size and is centred at ((364-100)/2, (382-50)/2) = (132,
  // 166); the 20x10 child moves by none, half or all of the 80x40 slack, giving x 132, 172 or 212
  // and y 166, 186 or 206.
  const std::vector<Case> cases = {
      {Alignment::topLeading, {132, 166}},
      {Alignment::center, {172, 186}},
      {Alignment::bottomTrailing, {212, 206}},
  };
  for (const auto& c : cases) {
    const auto tree = layout(ZStack(c.alignment, {bitmap(100, 50), bitmap(20, 10)}), {364, 382});
    EXPECT_EQ(tree.frame, (Rect{132, 166, 100, 50}));
    EXPECT_EQ(child(tree, 0).frame, (Rect{132, 166, 100, 50}));
    EXPECT_EQ(child(tree, 1).frame, (Rect{c.small.x, c.small.y, 20, 10}));
  }
}

TEST(UiLayout, StacksSpaceAndAlignTheirChildren) {
  const auto row =
      layout(HStack(VerticalAlignment::center, 10, {bitmap(20, 10), bitmap(30, 20)}), {200, 100});
  // Width 20 + 10 + 30 = 60 and height 20, centred in 200x100 at (70, 40); the shorter child is
  // centred at 40 + (20-10)/2 = 45 and the second starts at 70 + 20 + 10 = 100.
  EXPECT_EQ(row.frame, (Rect{70, 40, 60, 20}));
  EXPECT_EQ(child(row, 0).frame, (Rect{70, 45, 20, 10}));
  EXPECT_EQ(child(row, 1).frame, (Rect{100, 40, 30, 20}));

  // The default spacing is 8 points; an empty view is left out, a group's children join the stack.
  const auto column = layout(
      VStack(HorizontalAlignment::leading, {Group({bitmap(20, 10), bitmap(30, 20)}), View(), bitmap(10, 10)}),
      {200, 100});
  // Height 10 + 8 + 20 + 8 + 10 = 56 and width 30, so the column sits at ((200-30)/2, (100-56)/2)
  // = (85, 22); leading alignment puts every child at x 85.
  EXPECT_EQ(column.frame, (Rect{85, 22, 30, 56}));
  ASSERT_EQ(column.children.size(), 3u);
  EXPECT_EQ(child(column, 0).frame, (Rect{85, 22, 20, 10}));
  EXPECT_EQ(child(column, 1).frame, (Rect{85, 40, 30, 20}));
  EXPECT_EQ(child(column, 2).frame, (Rect{85, 68, 10, 10}));
}

TEST(UiLayout, StacksShareOutSpaceLeastFlexibleChildFirst) {
  // The fixed image takes its size first; the two colours share the rest equally.
  const auto row =
      layout(HStack(VerticalAlignment::top, 0, {Color::red, bitmap(40, 10), Color::green}), {200, 50});
  // The image keeps its 40 points, leaving 200 - 40 = 160 for the two colours, 80 each; the image
  // is shorter than the row and stays at the top.
  EXPECT_EQ(child(row, 0).frame, (Rect{0, 0, 80, 50}));
  EXPECT_EQ(child(row, 1).frame, (Rect{80, 0, 40, 10}));
  EXPECT_EQ(child(row, 2).frame, (Rect{120, 0, 80, 50}));
}

TEST(UiLayout, PaddingInsetsTheChildOnTheGivenEdges) {
  const auto tree =
      layout(bitmap(20, 10).padding(Edge::Set::horizontal, 5).padding(Edge::Set::top, 2), {100, 100});
  // The outermost node is the last modifier applied, the top padding, which wraps the horizontal
  // padding, which wraps the image.
  EXPECT_EQ(tree.type, "Padding");
  // 20x10 grows to 30x10 with 5 on each side, then to 30x12 with 2 on top; centred in 100x100 that
  // is (35, 44), the top inset moves the inner node down to y 46 and the side insets move the
  // image right to x 40.
  EXPECT_EQ(tree.frame, (Rect{35, 44, 30, 12}));
  EXPECT_EQ(child(tree, 0).frame, (Rect{35, 46, 30, 10}));
  EXPECT_EQ(child(child(tree, 0), 0).frame, (Rect{40, 46, 20, 10}));
}

TEST(UiLayout, TextWrapsToTheOfferedWidth) {
  const std::string words = "A long message that cannot fit on one line of a small widget";
  const auto oneLine = layout(Text("A").font(Font::caption), {300, 300});
  const auto wrapped =
      layout(Text(words).font(Font::caption).multilineTextAlignment(TextAlignment::center), {120, 300});
  EXPECT_EQ(wrapped.type, "Text");
  EXPECT_EQ(wrapped.name, words);
  // The wrapped width must stay within the offered 120 points yet use more than half of it, and
  // the height must reach three single caption lines.
  EXPECT_LE(wrapped.frame.width, 120);
  EXPECT_GT(wrapped.frame.width, 60);
  EXPECT_GE(wrapped.frame.height, 3 * oneLine.frame.height);
  EXPECT_GT(layout(Text("A").font(Font::largeTitle), {300, 300}).frame.height, 2 * oneLine.frame.height);
  // An empty string takes no space at all.
  EXPECT_EQ(layout(Text(""), {300, 300}).frame.size(), (Size{0, 0}));
}

TEST(UiLayout, SymbolsAreSizedByTheirFontAndUnknownNamesTakeNoSpace) {
  const auto body = layout(Image::systemName("hand.thumbsup.fill"), {300, 300}).frame;
  const auto large = layout(Image::systemName("hand.thumbsup.fill").font(Font::largeTitle), {300, 300}).frame;
  EXPECT_GT(body.width, 5);
  // At the default font the symbol is no taller than 13 points, and largeTitle makes it twice as
  // tall to within 1 percent.
  EXPECT_LE(body.height, 13);
  EXPECT_NEAR(large.height / body.height, 2.0, 0.01);
  EXPECT_GT(layout(Image::systemName("exclamationmark.triangle.fill"), {300, 300}).frame.width, 5);
  EXPECT_GT(layout(Image::systemName("hand.thumbsdown.fill"), {300, 300}).frame.width, 5);
  // An unknown symbol name lays out as 0x0 rather than failing.
  EXPECT_EQ(layout(Image::systemName("no.such.symbol"), {300, 300}).frame.size(), (Size{0, 0}));
}

TEST(UiLayout, AssetsComeFromTheBundle) {
  lumora::test::TempDir dir;
  const auto png = lumora::test::encodeImage(40, 20, "png");
  // The bundle finds the named image "Sky" as Assets/Sky.png under its directory.
  dir.write("Assets/Sky.png", png.view());
  const platform::Bundle bundle(dir.path());
  EXPECT_EQ(layout(Image("Sky", bundle), {300, 300}).frame.size(), (Size{40, 20}));
  // A missing asset lays out as 0x0 even when resizable and fitted.
  EXPECT_EQ(layout(Image("Missing", bundle).resizable().scaledToFit(), {300, 300}).frame.size(),
            (Size{0, 0}));
  // No bundle: the main bundle, which carries the preview image.
  const auto preview = layout(Image("WidgetPreviewImage").resizable().scaledToFit(), {364, 170});
  // Fitting into 364x170 makes the preview 170 tall, so its aspect is no wider than 364:170.
  EXPECT_EQ(preview.frame.height, 170);
  EXPECT_GT(preview.frame.width, 0);
}

// Two plain-style symbol buttons 10 apart, inset by 8, backed by thin material, clipped to a
// capsule and then inset by another 10 outside the capsule; each button holds its own intent so
// hit tests can be matched by pointer.
struct FeedbackBar {
  std::shared_ptr<NamedIntent> like = std::make_shared<NamedIntent>("like");
  std::shared_ptr<NamedIntent> dislike = std::make_shared<NamedIntent>("dislike");

  View view() const {
    return HStack(VerticalAlignment::center, 10,
                  {Button(like, Image::systemName("hand.thumbsup.fill").foregroundColor(Color::green))
                       .buttonStyle(PlainButtonStyle{}),
                   Button(dislike, Image::systemName("hand.thumbsdown.fill").foregroundColor(Color::red))
                       .buttonStyle(PlainButtonStyle{})})
        .padding(8)
        .background(Material::thin)
        .clipShape(Capsule{RoundedCornerStyle::continuous})
        .padding(10);
  }
};

TEST(UiLayout, BarSitsInTheBottomTrailingCornerAndItsButtonsTakeHits) {
  const FeedbackBar bar;
  const auto tree =
      layout(ZStack(Alignment::bottomTrailing, {bitmap(200, 100).resizable().scaledToFit(), bar.view()})
                 .clipped()
                 .containerBackground(Color::gray.opacity(0.1)),
             {364, 382});
  EXPECT_EQ(tree.type, "ContainerBackground");
  // The container background fills the whole space although the stack content is smaller, and its
  // first child is the colour stretched to that frame.
  EXPECT_EQ(tree.frame, (Rect{0, 0, 364, 382}));
  EXPECT_EQ(child(tree, 0).type, "Color");
  EXPECT_EQ(child(tree, 0).frame, tree.frame);
  const LayoutNode* image = tree.find("Image", "bitmap");
  const LayoutNode* capsule = tree.find("Clip", "Capsule");
  const LayoutNode* up = tree.find("Image", "hand.thumbsup.fill");
  const LayoutNode* down = tree.find("Image", "hand.thumbsdown.fill");
  ASSERT_TRUE(image && capsule && up && down);
  // The fitted image is the stack's largest child, 364x182 at y 100, so the bar aligns to that
  // image's bottom-trailing corner.
  EXPECT_EQ(image->frame, (Rect{0, 100, 364, 182}));
  // The outer padding of 10 separates the capsule from the image's corner; inside it, the 8-point
  // padding and 10-point spacing place the symbols.
  EXPECT_DOUBLE_EQ(capsule->frame.maxX(), image->frame.maxX() - 10);
  EXPECT_DOUBLE_EQ(capsule->frame.maxY(), image->frame.maxY() - 10);
  EXPECT_DOUBLE_EQ(down->frame.minX() - up->frame.maxX(), 10);
  EXPECT_DOUBLE_EQ(up->frame.minX() - capsule->frame.minX(), 8);
  EXPECT_EQ(tree.find("Background", "thin")->frame, capsule->frame);

  auto centre = [](const Rect& r) { return Point{r.midX(), r.midY()}; };
  // hitTest returns the intent of the button under the point, and nullptr over the padding inside
  // the capsule, over the image, and over the empty top-left area.
  EXPECT_EQ(hitTest(tree, centre(up->frame)), bar.like);
  EXPECT_EQ(hitTest(tree, centre(down->frame)), bar.dislike);
  EXPECT_EQ(hitTest(tree, {capsule->frame.minX() + 3, capsule->frame.midY()}), nullptr);
  EXPECT_EQ(hitTest(tree, centre(image->frame)), nullptr);
  EXPECT_EQ(hitTest(tree, {2, 2}), nullptr);
}

}  // namespace
