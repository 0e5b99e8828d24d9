/*
 * Tests the widget entry view by laying out its body and rendering it to pixels. Helpers build
 * entries with chosen fields, find nodes in the layout tree by type and name, classify rendered
 * colours, and hit-test a feedback button to recover the intent it carries. The cases check which
 * content the view picks for each combination of entry fields, and where the feedback bar and
 * error view sit across widget families. They also check that the image keeps its aspect ratio,
 * that the buttons send the entry's id, and the debug line written when the body is built.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "intents/SubmitFeedbackIntent.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/log/Logger.hpp"
#include "platform/ui/Layout.hpp"
#include "platform/ui/Render.hpp"
#include "platform/widgetkit/WidgetDrawing.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"
#include "support/Images.hpp"
#include "support/UiPrint.hpp"
#include "widget/LumoraEntry.hpp"
#include "widget/LumoraWidgetEntryView.hpp"

namespace {

using namespace platform::ui;
using lumora::LumoraEntry;
using lumora::LumoraWidgetEntryView;
using lumora::SubmitFeedbackIntent;
using platform::widgetkit::kAllFamilies;
using Rgba = RasterImage::Rgba;

// Arguments fill LumoraEntry in order: date, image id, a third field left empty, image bytes,
// error text, preview name, then the offline flag. The date defaults to the current time, which
// only the log test overrides.
LumoraEntry makeEntry(std::optional<std::int64_t> imageId, std::optional<platform::Data> imageData,
                      std::optional<std::string> errorMessage = std::nullopt,
                      std::optional<std::string> previewName = std::nullopt, bool isFromOffline = false,
                      platform::Date date = platform::now()) {
  return LumoraEntry{date,
                     imageId,
                     std::nullopt,
                     std::move(imageData),
                     std::move(errorMessage),
                     std::move(previewName),
                     isFromOffline};
}

// A 200x100 PNG: left half red, right half blue.
platform::Data wideImage() {
  // Encoded once on first use and copied on each call, so every entry carries identical bytes.
  static const platform::Data data = lumora::test::encodeImage(200, 100, "png");
  return data;
}

Size sizeOf(platform::widgetkit::WidgetFamily family) {
  const auto points = platform::widgetkit::pointSize(family);
  return {points.width, points.height};
}

// Throws instead of returning null, so a missing ZStack fails the test with a message instead of
// dereferencing null.
const LayoutNode& zstack(const LayoutNode& tree) {
  const LayoutNode* node = tree.find("ZStack");
  if (!node) throw std::runtime_error("no ZStack in the tree");
  return *node;
}

// What the main content shows: an asset's name, "bitmap", or "error view: <text>".
std::string shown(const LayoutNode& tree) {
  // The first child of the ZStack is the main content. The error view is recognised as a VStack
  // that holds the warning symbol, and its first Text gives the shown message.
  const LayoutNode& content = zstack(tree).children.at(0);
  if (content.type == "Image") return content.name;
  if (content.type == "VStack" && content.find("Image", "exclamationmark.triangle.fill")) {
    const LayoutNode* text = content.find("Text");
    return "error view: " + (text ? text->name : "<no text>");
  }
  // Any other content yields its node type, so an unexpected layout shows up in the failure
  // message.
  return content.type;
}

// The container background: gray at a tenth of its opacity (rounded on the way through premultiplied alpha).
bool isBackground(Rgba c) {
  // Alpha must be near 26, which is a tenth of 255 (25.5) rounded. The colour channels get a
  // tolerance of 10 because a low-alpha colour loses precision when it is stored premultiplied and
  // divided back.
  auto near = [](int value, int expected, int tolerance) { return std::abs(value - expected) <= tolerance; };
  return near(c.a, 26, 1) && near(c.r, 142, 10) && near(c.g, 142, 10) && near(c.b, 147, 10);
}
// The thresholds require an opaque, clearly red pixel, so a pixel blended across the red-blue
// boundary fails.
bool isRed(Rgba c) {
  return c.a == 255 && c.r > 240 && c.g < 15 && c.b < 15;
}
bool isBlue(Rgba c) {
  return c.a == 255 && c.r < 15 && c.g < 15 && c.b > 240;
}

// Hit-tests at the centre of the named symbol's frame and casts the action found there. The result
// is null when the symbol is absent or when the hit is not a SubmitFeedbackIntent.
std::shared_ptr<SubmitFeedbackIntent> hit(const LayoutNode& tree, const char* symbol) {
  const LayoutNode* label = tree.find("Image", symbol);
  if (!label) return nullptr;
  return std::dynamic_pointer_cast<SubmitFeedbackIntent>(
      hitTest(tree, {label->frame.midX(), label->frame.midY()}));
}

TEST(EntryView, ContentAndFeedbackBarFollowTheEntry) {
  const platform::Data undecodable(std::string_view("definitely not an image"));
  struct Case {
    const char* name;
    LumoraEntry entry;
    std::string shown;
    bool bar;
  };
  // The cases pin these rules. A preview name wins over bytes and id. Decodable bytes show a
  // bitmap even with an error text. Without decodable bytes, an error text, even an empty one,
  // shows the error view; otherwise the preview asset shows. The bar appears only with an id, no
  // preview name and no error text.
  const std::vector<Case> cases = {
      {"preview", LumoraEntry::staticWidgetPreview(), "WidgetPreviewImage", false},
      {"backend", makeEntry(42, wideImage()), "bitmap", true},
      {"offline", makeEntry(std::nullopt, wideImage(), std::nullopt, std::nullopt, true), "bitmap", false},
      {"error", makeEntry(std::nullopt, std::nullopt, "No offline images available"),
       "error view: No offline images available", false},
      {"undecodable bytes with an id", makeEntry(7, undecodable), "WidgetPreviewImage", true},
      {"zero bytes with an id", makeEntry(7, platform::Data()), "WidgetPreviewImage", true},
      {"undecodable bytes with an error text", makeEntry(std::nullopt, undecodable, "offline"),
       "error view: offline", false},
      {"empty error text", makeEntry(std::nullopt, std::nullopt, ""), "error view: ", false},
      {"preview name with an id and bytes", makeEntry(42, wideImage(), std::nullopt, "WidgetPreviewImage"),
       "WidgetPreviewImage", false},
      {"bytes with an id and an error text", makeEntry(42, wideImage(), "stale"), "bitmap", false},
      {"date only", makeEntry(std::nullopt, std::nullopt), "WidgetPreviewImage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // layout() gives the content the whole 364 by 170 size; the tests below use layoutWidget when
    // they need the host's margins.
    const auto tree = layout(LumoraWidgetEntryView(c.entry).body(), {364, 170});
    EXPECT_EQ(tree.type, "ContainerBackground");
    EXPECT_EQ(shown(tree), c.shown);
    // The bar is detected both by its capsule clip and by a Button, and both must agree with the
    // case.
    EXPECT_EQ(tree.find("Clip", "Capsule") != nullptr, c.bar);
    EXPECT_EQ(tree.find("Button") != nullptr, c.bar);
  }
}

TEST(EntryView, FeedbackBarKeepsItsPaddingsSpacingAndCornerAsTheHostLaysItOut) {
  const LumoraWidgetEntryView view(makeEntry(42, wideImage()));
  for (const auto family : kAllFamilies) {
    SCOPED_TRACE(std::string(platform::widgetkit::shortName(family)));
    // layoutWidget applies the family's size and the host's content margins, unlike layout().
    const auto tree = platform::widgetkit::layoutWidget(view.body(), family);
    const LayoutNode* capsule = tree.find("Clip", "Capsule");
    const LayoutNode* row = tree.find("HStack");
    const LayoutNode* like = tree.find("Image", "hand.thumbsup.fill");
    const LayoutNode* dislike = tree.find("Image", "hand.thumbsdown.fill");
    ASSERT_TRUE(capsule && row && like && dislike);
    // 8 points inside the capsule on every side, 10 between the buttons.
    EXPECT_DOUBLE_EQ(row->frame.minX() - capsule->frame.minX(), 8);
    EXPECT_DOUBLE_EQ(capsule->frame.maxX() - row->frame.maxX(), 8);
    EXPECT_DOUBLE_EQ(row->frame.minY() - capsule->frame.minY(), 8);
    EXPECT_DOUBLE_EQ(capsule->frame.maxY() - row->frame.maxY(), 8);
    // like sits before dislike in the row, with exactly 10 points between their frames.
    EXPECT_DOUBLE_EQ(dislike->frame.minX() - like->frame.maxX(), 10);
    // 10 points in from the bottom-trailing corner of the content, which lies inside the margins.
    const Rect content = zstack(tree).frame;
    EXPECT_DOUBLE_EQ(capsule->frame.maxX(), content.maxX() - 10);
    EXPECT_DOUBLE_EQ(capsule->frame.maxY(), content.maxY() - 10);
    const Size size = sizeOf(family);
    // The 1e-9 allows for floating-point error in the margin arithmetic.
    EXPECT_LE(content.maxX(), size.width - platform::widgetkit::kDefaultContentMargin + 1e-9);
    EXPECT_LE(content.maxY(), size.height - platform::widgetkit::kDefaultContentMargin + 1e-9);
    // The image keeps its aspect ratio, so it fills the margins in only one direction. At least
    // one of its far edges lies exactly 16 points in from the widget's edge.
    EXPECT_TRUE(content.maxX() == size.width - 16 || content.maxY() == size.height - 16);
    // The container background still covers the whole widget.
    const LayoutNode& background = tree.children.at(0);
    EXPECT_EQ(background.frame, (Rect{0, 0, size.width, size.height}));
  }
}

TEST(EntryView, ALongErrorTextIsCutWithAnEllipsisBelowAWholeWarningSymbol) {
  std::string message;
  while (message.size() < 2000) message += "Network error and no offline fallback. ";
  // Repeats one sentence and cuts the result to exactly 2000 characters, far more than a small
  // widget can show.
  message.resize(2000);
  const LumoraWidgetEntryView view(makeEntry(std::nullopt, std::nullopt, message));
  const auto family = platform::widgetkit::WidgetFamily::systemSmall;
  const auto tree = platform::widgetkit::layoutWidget(view.body(), family);
  const LayoutNode* symbol = tree.find("Image", "exclamationmark.triangle.fill");
  const LayoutNode* text = tree.find("Text");
  ASSERT_TRUE(symbol && text);
  // The content rect runs from 16 to 154 points on both axes, and both the symbol and the text
  // must stay inside it.
  const Rect content{16, 16, 138, 138};
  for (const LayoutNode* node : {symbol, text}) {
    SCOPED_TRACE(node->type);
    EXPECT_GE(node->frame.minX(), content.minX());
    EXPECT_GE(node->frame.minY(), content.minY());
    EXPECT_LE(node->frame.maxX(), content.maxX());
    EXPECT_LE(node->frame.maxY(), content.maxY());
  }
  // More than 20 points of height means the text wraps onto several lines before the ellipsis,
  // rather than collapsing to one line.
  EXPECT_GT(text->frame.height, 20) << "several lines are kept";
  EXPECT_DOUBLE_EQ(text->frame.minY() - symbol->frame.maxY(), kDefaultSpacing + 2);

  // The symbol is drawn whole and the text's ink stays in its frame.
  const double scale = 2;
  // Drawn at 2 pixels per point. Each pixel's centre is mapped back to points to test which frame
  // it falls in.
  const auto image = platform::widgetkit::drawWidget(tree, family, scale);
  // orange matches the warning symbol's colour, and ink matches dark, mostly opaque pixels of the
  // text.
  const auto orange = [](Rgba c) { return c.a > 200 && c.r > 230 && c.g > 110 && c.g < 180 && c.b < 60; };
  const auto ink = [](Rgba c) { return c.a > 128 && c.r < 90 && c.g < 90 && c.b < 90; };
  int orangeInSymbol = 0, inkOutsideText = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const Rgba c = image.color(x, y);
      const Point p{(x + 0.5) / scale, (y + 0.5) / scale};
      if (orange(c) && symbol->frame.contains(p)) ++orangeInSymbol;
      if (ink(c) && !text->frame.contains(p)) ++inkOutsideText;
    }
  // More than 30% of the symbol's pixel area must be orange, so a symbol squeezed by the text
  // would fail. For example, a 30 by 30 point frame at scale 2 needs over 1080 orange pixels.
  EXPECT_GT(orangeInSymbol, symbol->frame.width * symbol->frame.height * scale * scale * 0.3);
  // No dark pixel may fall outside the text frame, so truncated lines must not spill past it.
  EXPECT_EQ(inkOutsideText, 0);
}

TEST(EntryView, ErrorViewSetsTheWarningAboveTheCentredCaption) {
  const LumoraWidgetEntryView view(
      makeEntry(std::nullopt, std::nullopt, "No offline images available and a second line of text"));
  const auto orange = [](Rgba c) { return c.a > 200 && c.r > 230 && c.g > 110 && c.g < 180 && c.b < 60; };
  const auto ink = [](Rgba c) { return c.a > 128 && c.r < 90 && c.g < 90 && c.b < 90; };
  for (const auto family : kAllFamilies) {
    SCOPED_TRACE(std::string(platform::widgetkit::shortName(family)));
    const Size size = sizeOf(family);
    // Uses layout() at the full family size, so the centring below is measured against the whole
    // widget width.
    const auto tree = layout(view.body(), size);
    const LayoutNode* symbol = tree.find("Image", "exclamationmark.triangle.fill");
    const LayoutNode* text = tree.find("Text");
    ASSERT_TRUE(symbol && text);
    EXPECT_EQ(symbol->environment.font, Font::largeTitle);
    EXPECT_EQ(symbol->environment.foregroundColor, Color::orange);
    EXPECT_EQ(text->environment.font, Font::caption);
    EXPECT_EQ(text->environment.multilineTextAlignment, TextAlignment::center);
    // Default spacing, then the text's 2 points of top padding; 5 points on each side of the text.
    EXPECT_DOUBLE_EQ(text->frame.minY() - symbol->frame.maxY(), kDefaultSpacing + 2);
    EXPECT_DOUBLE_EQ(symbol->frame.midX(), size.width / 2);
    EXPECT_DOUBLE_EQ(text->frame.midX(), size.width / 2);
    // Five points of padding on each side leave the text at most the width minus 10.
    EXPECT_LE(text->frame.width, size.width - 10);

    const double scale = 2;
    const auto image = render(tree, size, scale);
    int orangeInSymbol = 0, orangeElsewhere = 0, inkInText = 0, inkElsewhere = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const Rgba c = image.color(x, y);
        const Point p{(x + 0.5) / scale, (y + 0.5) / scale};
        // Every coloured pixel counts as either inside or elsewhere, so stray orange or ink
        // anywhere in the widget fails.
        if (orange(c)) ++(symbol->frame.contains(p) ? orangeInSymbol : orangeElsewhere);
        if (ink(c)) ++(text->frame.contains(p) ? inkInText : inkElsewhere);
      }
    EXPECT_GT(orangeInSymbol, symbol->frame.width * symbol->frame.height * scale * scale * 0.3);
    EXPECT_EQ(orangeElsewhere, 0);
    EXPECT_GT(inkInText, 100);
    EXPECT_EQ(inkElsewhere, 0);
    // The pixel at (1, 1) must show only the container background.
    EXPECT_TRUE(isBackground(image.color(1, 1)));
  }
}

TEST(EntryView, ImageIsFittedWithoutDistortionUnderTheBar) {
  const LumoraWidgetEntryView view(makeEntry(42, wideImage()));
  for (const auto family : kAllFamilies) {
    SCOPED_TRACE(std::string(platform::widgetkit::shortName(family)));
    const Size size = sizeOf(family);
    const auto tree = layout(view.body(), size);
    const LayoutNode* picture = tree.find("Image", "bitmap");
    const LayoutNode* capsule = tree.find("Clip", "Capsule");
    ASSERT_TRUE(picture && capsule);
    const Rect f = picture->frame;
    // The 200 by 100 source keeps its 2:1 ratio and touches the size on one axis. For a 170 by 170
    // size it becomes 170 by 85, centred so that it spans 42.5 to 127.5 vertically.
    EXPECT_DOUBLE_EQ(f.width, 2 * f.height);
    EXPECT_TRUE(f.width == size.width || f.height == size.height);
    EXPECT_DOUBLE_EQ(f.midX(), size.width / 2);
    EXPECT_DOUBLE_EQ(f.midY(), size.height / 2);

    // The capsule sits 10 points in from the bottom and trailing edges of the stack, which the image fills.
    const Rect stack = zstack(tree).frame;
    // The ZStack takes the image's frame, so the bar is placed against the image, not the widget.
    EXPECT_EQ(stack, f);
    EXPECT_DOUBLE_EQ(capsule->frame.maxX(), stack.maxX() - 10);
    EXPECT_DOUBLE_EQ(capsule->frame.maxY(), stack.maxY() - 10);
    // The thin material background lies exactly under the capsule.
    EXPECT_EQ(tree.find("Background", "thin")->frame, capsule->frame);

    const double scale = 2;
    const auto image = render(tree, size, scale);
    // Converts points to pixel indices by truncating after scaling.
    auto at = [&](double x, double y) {
      return image.color(static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    const double top = f.minY() + 2;  // clear of the bar, which sits at the bottom
    // Samples near the left edge and 3 points on either side of the middle, where the red and blue
    // halves meet. This shows the image is neither stretched nor shifted.
    const Rgba left = at(f.minX() + f.width * 0.1, top), leftOfMiddle = at(f.midX() - 3, top),
               rightOfMiddle = at(f.midX() + 3, top);
    EXPECT_TRUE(isRed(left));
    EXPECT_TRUE(isRed(leftOfMiddle));
    EXPECT_TRUE(isBlue(rightOfMiddle));
    // Outside the image's frame, only the container background shows.
    const Rgba outside = f.minY() > 1 ? at(f.midX(), f.minY() - 1) : at(f.minX() - 1, f.midY());
    EXPECT_TRUE(isBackground(outside));
  }
}

TEST(EntryView, ButtonsSendTheEntrysIdWithLikeAndDislike) {
  // The ids include both 64-bit extremes, so the id must reach the intent without narrowing.
  for (const std::int64_t id :
       {std::int64_t{42}, std::int64_t{-7}, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(id);
    const LumoraWidgetEntryView view(makeEntry(id, wideImage()));
    const auto tree = layout(view.body(), {170, 170});
    const auto like = hit(tree, "hand.thumbsup.fill");
    const auto dislike = hit(tree, "hand.thumbsdown.fill");
    ASSERT_TRUE(like && dislike);
    // imageId and feedbackType are parameter objects, and wrappedValue reads their current values.
    EXPECT_EQ(like->imageId->wrappedValue(), id);
    EXPECT_EQ(like->feedbackType->wrappedValue(), "like");
    EXPECT_EQ(dislike->imageId->wrappedValue(), id);
    EXPECT_EQ(dislike->feedbackType->wrappedValue(), "dislike");
    EXPECT_EQ(tree.find("Image", "hand.thumbsup.fill")->environment.foregroundColor, Color::green);
    EXPECT_EQ(tree.find("Image", "hand.thumbsdown.fill")->environment.foregroundColor, Color::red);

    // Each evaluation makes its own intents.
    const auto again = hit(layout(view.body(), {170, 170}), "hand.thumbsup.fill");
    ASSERT_TRUE(again);
    EXPECT_NE(again, like);
    EXPECT_NE(again->imageId, like->imageId);
  }
}

TEST(EntryView, DebugDumpDescribesTheEntry) {
  using namespace std::chrono;
  // The milliseconds are dropped in the dump, which prints seconds with a +0000 offset.
  const platform::Date date = sys_days{year{2026} / 12 / 14} + 13h + 5min + 9s + 250ms;
  const platform::Data bytes = wideImage();
  // Zero bytes still count as present data, and an empty error text prints as empty rather than
  // nil; only absent optionals print nil.
  LumoraEntry withURL = makeEntry(-5, platform::Data(), "", std::nullopt, false, date);
  withURL.imageURL = "https://example.invalid/a.png";
  const struct {
    const char* name;
    LumoraEntry entry;
    const char* message;
  } cases[] = {
      {"preview", makeEntry(std::nullopt, std::nullopt, std::nullopt, "WidgetPreviewImage", false, date),
       "Rendering LumoraWidgetEntryView with Entry:\nDate: 2026-12-14 13:05:09 +0000,\nImageID: nil,\n"
       "StaticImageName: WidgetPreviewImage,\nImageDataPresent: false,\nImageURLPresent: false,\n"
       "ErrorMessage: nil"},
      {"backend", makeEntry(42, bytes, std::nullopt, std::nullopt, false, date),
       "Rendering LumoraWidgetEntryView with Entry:\nDate: 2026-12-14 13:05:09 +0000,\nImageID: "
       "Optional(42),\n"
       "StaticImageName: nil,\nImageDataPresent: true,\nImageURLPresent: false,\nErrorMessage: nil"},
      {"zero bytes, empty error text, a URL", withURL,
       "Rendering LumoraWidgetEntryView with Entry:\nDate: 2026-12-14 13:05:09 +0000,\nImageID: "
       "Optional(-5),\n"
       "StaticImageName: nil,\nImageDataPresent: true,\nImageURLPresent: true,\nErrorMessage: "},
  };
  // The subsystem is the main bundle's identifier, with a fixed fallback when the test binary has
  // none.
  const std::string subsystem = platform::Bundle::main().bundleIdentifier().value_or("LumoraWidgetExtension");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Private arguments are shown so the expected messages can contain the date, id, names and
    // error text.
    platform::log::ScopedCapture capture(platform::log::Level::debug, /*showPrivate=*/true);
    (void)LumoraWidgetEntryView(c.entry).body();
    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::log::Level::debug);
    EXPECT_EQ(records[0].subsystem, subsystem);
    EXPECT_EQ(records[0].category, "LumoraWidgetEntryView");
    EXPECT_EQ(records[0].message, c.message);
  }
  // Texts keep the log's default privacy; the flags are shown.
  platform::log::ScopedCapture capture(platform::log::Level::debug);
  (void)LumoraWidgetEntryView(cases[1].entry).body();
  EXPECT_EQ(capture.sink().records().at(0).message,
            "Rendering LumoraWidgetEntryView with Entry:\nDate: <private>,\nImageID: <private>,\n"
            "StaticImageName: <private>,\nImageDataPresent: true,\nImageURLPresent: false,\nErrorMessage: "
            "<private>");
}

TEST(EntryView, WritesNothingWithDebugLoggingOff) {
  // At info level the debug dump is filtered out, and nothing else is logged during body
  // evaluation or layout.
  platform::log::ScopedCapture capture(platform::log::Level::info);
  for (const auto& entry : {LumoraEntry::staticWidgetPreview(), makeEntry(42, wideImage()),
                            makeEntry(std::nullopt, std::nullopt, "No offline images available")})
    (void)layout(LumoraWidgetEntryView(entry).body(), {170, 170});
  EXPECT_TRUE(capture.sink().records().empty());
}

}  // namespace
