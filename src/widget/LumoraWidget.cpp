#include "widget/LumoraWidget.hpp"

#include "data/Settings.hpp"
#include "platform/foundation/LocalizedString.hpp"
#include "platform/widgetkit/WidgetHost.hpp"
#include "widget/LumoraWidgetEntryView.hpp"
#include "widget/Provider.hpp"

namespace lumora {
namespace {

// A handle on the extension's resource bundle; resources are looked up in the main bundle instead.
class ResourceBundleClass {};

}  // namespace

LumoraWidget::LumoraWidget() : kind(Settings::shared().widgetKind) {}

platform::widgetkit::WidgetConfiguration LumoraWidget::body() const {
  using platform::widgetkit::WidgetFamily;
  Provider provider;
  return platform::widgetkit::StaticConfiguration(kind, provider,
                                                  [](const LumoraEntry& entry) { return LumoraWidgetEntryView(entry); })
      .configurationDisplayName(platform::LocalizedStringResource("Daily Lumora").localized())
      .description(platform::LocalizedStringResource("Shows a fresh lumoral image regularly.").localized())
      .supportedFamilies({WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge});
}

int LumoraWidget::main(int argc, const char* const* argv) {
  // The buttons of a backend image's bar, in layout order.
  return platform::widgetkit::widgetMain<LumoraWidget>(argc, argv, {"like", "dislike"});
}

}  // namespace lumora
