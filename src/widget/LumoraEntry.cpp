/*
 * Builds the preview entry: dated now, naming only the asset "WidgetPreviewImage", with no image,
 * id, URL or error.
 */
#include "widget/LumoraEntry.hpp"

namespace lumora {

LumoraEntry LumoraEntry::staticWidgetPreview() {
  return LumoraEntry{
      .date = platform::now(),
      .imageId = std::nullopt,
      .imageURL = std::nullopt,
      .imageData = std::nullopt,
      .errorMessage = std::nullopt,
      .staticPreviewImageName = "WidgetPreviewImage",
      .isFromOffline = false,
  };
}

}  // namespace lumora
