/*
 * Checks the widget's declaration: each body() call builds a fresh configuration and logs one
 * provider initialisation. The configuration keeps a kind that is the same across instances, a
 * fixed display name and description, and the small, medium and large families; its placeholder
 * entry lays out with the preview image and no buttons.
 */
#include <gtest/gtest.h>

#include "platform/log/Logger.hpp"
#include "platform/ui/Layout.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"
#include "widget/LumoraWidget.hpp"

using platform::widgetkit::WidgetFamily;

TEST(LumoraWidget, EachBodyMakesOneProviderWithTheSameKindAndTheThreeSizes) {
  platform::log::ScopedCapture capture(platform::log::Level::info);
  const lumora::LumoraWidget widget;
  for (int i = 1; i <= 2; ++i) {
    const auto configuration = widget.body();
    // After the i-th call the log holds exactly i such lines, so each body() makes one new
    // provider.
    EXPECT_EQ(capture.sink().formats("Provider"), std::vector<std::string>(i, "Provider initialized."));
    EXPECT_EQ(configuration.kind, widget.kind);
    EXPECT_EQ(configuration.displayName, "Daily Lumora");
    EXPECT_EQ(configuration.descriptionText, "Shows a fresh lumoral image regularly.");
    EXPECT_EQ(configuration.families, (std::vector<WidgetFamily>{WidgetFamily::systemSmall,
                                                                 WidgetFamily::systemMedium,
                                                                 WidgetFamily::systemLarge}));
  }
  EXPECT_EQ(lumora::LumoraWidget().kind, widget.kind);
}

TEST(LumoraWidget, ThePlaceholderIsShownThroughTheEntryView) {
  const auto configuration = lumora::LumoraWidget().body();
  const auto entry = configuration.placeholder({WidgetFamily::systemSmall, false, {170, 170}});
  const auto tree = platform::ui::layout(entry.body(), {170, 170});
  EXPECT_NE(tree.find("Image", "WidgetPreviewImage"), nullptr);
  EXPECT_EQ(tree.find("Button"), nullptr);
}
