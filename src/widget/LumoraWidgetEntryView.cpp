/*
 * Builds the widget's view for one LumoraEntry. mainContent picks what fills the widget by
 * precedence: a preview asset name, then decodable image bytes, then the error message, then the
 * bundled preview image. For a backend image, a capsule bar with like and dislike buttons sits
 * over the bottom-trailing corner, each button carrying a SubmitFeedbackIntent for the image id.
 * The whole widget gets a faint gray container background.
 */
#include "widget/LumoraWidgetEntryView.hpp"

#include <memory>

#include "intents/SubmitFeedbackIntent.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"
#include "platform/log/BundleLogger.hpp"
#include "platform/log/Logger.hpp"
#include "platform/ui/BitmapImage.hpp"

namespace lumora {
namespace {

using namespace platform::ui;

constexpr const char* kPreviewImageName = "WidgetPreviewImage";

// Made at the first evaluation and kept until the process ends (never destroyed, so that a render still going
// while the process exits can log).
const platform::log::Logger& logger() {
  static const platform::NoDestructor<platform::log::Logger> instance(
      platform::log::bundleLogger("LumoraWidgetExtension", "LumoraWidgetEntryView"));
  return *instance;
}

std::string describeImageId(const std::optional<std::int64_t>& id) {
  // Formats the id as in the debug log: 42 becomes "Optional(42)", and no id becomes "nil".
  return id ? "Optional(" + std::to_string(*id) + ")" : "nil";
}

View fitted(Image image) {
  // Stretching makes the image resizable, and scaledToFit then keeps its aspect ratio inside the
  // space given.
  return image.resizable(EdgeInsets{}, ResizingMode::stretch).scaledToFit();
}

}  // namespace

View LumoraWidgetEntryView::body() const {
  LOG_DEBUG(logger(),
            "Rendering LumoraWidgetEntryView with Entry:\nDate: %s,\nImageID: %s,\nStaticImageName: %s,\n"
            "ImageDataPresent: %{bool}d,\nImageURLPresent: %{bool}d,\nErrorMessage: %s",
            platform::describe(entry_.date), describeImageId(entry_.imageId),
            entry_.staticPreviewImageName.value_or("nil"), entry_.imageData.has_value(),
            entry_.imageURL.has_value(), entry_.errorMessage.value_or("nil"));

  // An empty View stands in when no bar is shown, so the stack always has two children.
  return ZStack(Alignment::bottomTrailing,
                {mainContent(), showsFeedbackBar() ? feedbackBar(*entry_.imageId) : View()})
      .clipped(false)
      .containerBackground(Color::gray.opacity(0.1), ContainerBackgroundPlacement::widget, Alignment::center);
}

View LumoraWidgetEntryView::mainContent() const {
  if (entry_.staticPreviewImageName) return Group({fitted(Image(*entry_.staticPreviewImageName))});
  if (entry_.imageData) {
    // Bytes that fail to decode fall through to the error text or the preview image.
    if (auto bitmap = BitmapImage::decode(*entry_.imageData))
      return Group({fitted(Image(std::move(*bitmap)))});
  }
  if (entry_.errorMessage) return Group({errorView(*entry_.errorMessage)});
  return Group({fitted(Image(kPreviewImageName))});
}

View LumoraWidgetEntryView::errorView(const std::string& message) {
  return VStack(HorizontalAlignment::center, std::nullopt,
                {Image::systemName("exclamationmark.triangle.fill")
                     .font(Font::largeTitle)
                     .foregroundColor(Color::orange),
                 Text(message)
                     .font(Font::caption)
                     .multilineTextAlignment(TextAlignment::center)
                     .padding(Edge::Set::horizontal, 5)
                     .padding(Edge::Set::top, 2)});
}

// Only an image from the backend gets the bar: an id and bytes (decodable or not), no preview name, no error.
bool LumoraWidgetEntryView::showsFeedbackBar() const {
  return entry_.imageId && entry_.imageData && !entry_.staticPreviewImageName && !entry_.errorMessage;
}

View LumoraWidgetEntryView::feedbackBar(std::int64_t imageId) {
  // Padding of 8 inside the thin-material capsule, then 10 more that keep it off the widget's
  // edges.
  return HStack(VerticalAlignment::center, 10, feedbackButtons(imageId))
      .padding(Edge::Set::all, 8)
      .background(Material::thin, Edge::Set::all)
      .clipShape(Capsule{RoundedCornerStyle::continuous}, true)
      .padding(Edge::Set::all, 10);
}

std::vector<View> LumoraWidgetEntryView::feedbackButtons(std::int64_t imageId) {
  // Like comes before dislike, the order LumoraWidget gives --press as button names.
  return {
      Button(std::make_shared<SubmitFeedbackIntent>(imageId, "like"),
             Image::systemName("hand.thumbsup.fill").foregroundColor(Color::green))
          .buttonStyle(PlainButtonStyle{}),
      Button(std::make_shared<SubmitFeedbackIntent>(imageId, "dislike"),
             Image::systemName("hand.thumbsdown.fill").foregroundColor(Color::red))
          .buttonStyle(PlainButtonStyle{}),
  };
}

}  // namespace lumora
