#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Data.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/widgetkit/Timeline.hpp"

namespace lumora {

// One state of the widget: an image (with the backend's id when it came from the backend), an error text, or
// the name of a preview asset. Made whole by its producer and never changed; copies share the image bytes.
struct LumoraEntry {
  platform::Date date;
  std::optional<std::int64_t> imageId;
  std::optional<std::string> imageURL;
  std::optional<platform::Data> imageData;
  std::optional<std::string> errorMessage;
  std::optional<std::string> staticPreviewImageName;
  bool isFromOffline;

  // A new preview entry, dated now: the asset "WidgetPreviewImage" and nothing else.
  static LumoraEntry staticWidgetPreview();
};

static_assert(platform::widgetkit::TimelineEntry<LumoraEntry>);

}  // namespace lumora
