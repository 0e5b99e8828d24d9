/*
 * Tests LumoraEntry. The static preview entry carries only an asset name and a date taken when it
 * is created, and a copy placed into a Timeline shares its image bytes with the original.
 */
#include <gtest/gtest.h>

#include "platform/widgetkit/Timeline.hpp"
#include "widget/LumoraEntry.hpp"

namespace {

using lumora::LumoraEntry;

TEST(LumoraEntry, PreviewEntryHoldsOnlyTheAssetName) {
  // Reading the clock before and after the call checks that the entry's date is taken during the
  // call.
  const auto before = platform::now();
  const auto entry = LumoraEntry::staticWidgetPreview();
  const auto after = platform::now();

  EXPECT_EQ(entry.staticPreviewImageName, "WidgetPreviewImage");
  EXPECT_FALSE(entry.isFromOffline);
  EXPECT_FALSE(entry.imageId);
  EXPECT_FALSE(entry.imageURL);
  EXPECT_FALSE(entry.imageData);
  EXPECT_FALSE(entry.errorMessage);
  EXPECT_LE(before, entry.date);
  EXPECT_LE(entry.date, after);
  // The preview entry yields no relevance value.
  EXPECT_FALSE(platform::widgetkit::relevance(entry));
}

TEST(LumoraEntry, CopiesShareTheImageBytes) {
  const LumoraEntry entry{.date = platform::now(),
                          .imageId = 42,
                          .imageURL = std::nullopt,
                          .imageData = platform::Data(std::string_view("image bytes")),
                          .errorMessage = std::nullopt,
                          .staticPreviewImageName = std::nullopt,
                          .isFromOffline = false};
  // Building the timeline copies entry into entries, and that copy is what the sharing checks look
  // at.
  const platform::widgetkit::Timeline<LumoraEntry> timeline{
      {entry}, platform::widgetkit::TimelineReloadPolicy::after(entry.date)};
  const LumoraEntry& copy = timeline.entries.at(0);
  ASSERT_TRUE(copy.imageData);
  EXPECT_EQ(*copy.imageData, *entry.imageData);
  // Equal bytes alone would not show sharing; this checks that both refer to the same storage.
  EXPECT_TRUE(copy.imageData->sharesBufferWith(*entry.imageData));
  EXPECT_EQ(copy.imageId, 42);
}

}  // namespace
