/*
 * Checks the widget timeline concepts: which types count as TimelineEntry and TimelineProvider,
 * and that one generic host routine can drive any provider through placeholder, snapshot, timeline
 * and relevance requests while collecting the entry texts. It also checks reload policy equality
 * and dates, display sizes by family, and entry relevance.
 */
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tasks/Tasks.hpp"
#include "platform/widgetkit/Timeline.hpp"
#include "widget/LumoraEntry.hpp"

namespace {

using namespace platform::widgetkit;
using namespace std::chrono_literals;

struct PlainEntry {
  platform::Date date;
  std::string text;
};

struct RelevantEntry {
  platform::Date date;
  // Every entry reports the same relevance, a score of 0.5 for 60 seconds, so the test can read a
  // known score back.
  std::optional<TimelineEntryRelevance> relevance() const { return TimelineEntryRelevance{0.5, 60s}; }
};

// A provider as the host sees it: answers from the context alone, timelines from another thread.
struct EchoProvider : TimelineProviderDefaults {
  using Entry = PlainEntry;
  Entry placeholder(const TimelineProviderContext& context) const {
    return {platform::Date{}, std::string(description(context.family))};
  }
  void getSnapshot(const TimelineProviderContext& context, SnapshotCompletion<Entry> completion) const {
    // Completes before returning, which driveOnce's by-reference capture relies on.
    completion({platform::Date{}, context.isPreview ? "preview" : "snapshot"});
  }
  void getTimeline(const TimelineProviderContext&, TimelineCompletion<Entry> completion) const {
    // Completes on another task, so a host must wait for the callback; the lambda holds
    // `completion` by copy because getTimeline returns first.
    platform::tasks::detached([completion]() -> platform::tasks::Task<void> {
      const auto date = platform::now();
      completion(Timeline<Entry>{{{date, "timeline"}}, TimelineReloadPolicy::after(date + 1min)});
      co_return;
    });
  }
};

struct NoTimelineProvider : TimelineProviderDefaults {
  using Entry = PlainEntry;
  Entry placeholder(const TimelineProviderContext&) const { return {}; }
  // Without getTimeline this type must fail the TimelineProvider concept, as the assert below
  // checks.
  void getSnapshot(const TimelineProviderContext&, SnapshotCompletion<Entry>) const {}
};

static_assert(TimelineEntry<PlainEntry> && TimelineEntry<lumora::LumoraEntry>);
static_assert(!TimelineEntry<int>);
static_assert(TimelineProvider<EchoProvider>);
static_assert(!TimelineProvider<NoTimelineProvider>);

// What a host does with any provider: one request of each kind.
template <TimelineProvider P>
std::vector<std::string> driveOnce(const P& provider, const TimelineProviderContext& context,
                                   TimelineReloadPolicy& reload) {
  std::vector<std::string> texts{provider.placeholder(context).text};
  provider.getSnapshot(context, [&](typename P::Entry entry) { texts.push_back(entry.text); });
  std::promise<Timeline<typename P::Entry>> promise;
  // The future blocks until the other thread fulfils the promise, which also keeps the
  // by-reference capture of `promise` alive long enough.
  provider.getTimeline(context, [&](Timeline<typename P::Entry> t) { promise.set_value(std::move(t)); });
  auto timeline = promise.get_future().get();
  for (const auto& e : timeline.entries) texts.push_back(e.text);
  reload = timeline.policy;
  // EchoProvider declares no relevance(), so this runs the one it inherits from
  // TimelineProviderDefaults to its end and drops the result.
  platform::tasks::blockingWait(provider.relevance());
  return texts;
}

TEST(Timeline, AHostDrivesAnyProvider) {
  auto reload = TimelineReloadPolicy::never();
  const TimelineProviderContext context{.family = WidgetFamily::systemSmall, .isPreview = true};
  // The placeholder text is the family's description, the snapshot reads isPreview, and the
  // timeline adds one entry.
  EXPECT_EQ(driveOnce(EchoProvider{}, context, reload),
            (std::vector<std::string>{"systemSmall", "preview", "timeline"}));
  EXPECT_EQ(reload.kind(), TimelineReloadPolicy::Kind::after);
  ASSERT_TRUE(reload.date());
  EXPECT_EQ(context.displaySize.width, 170);
  EXPECT_EQ((TimelineProviderContext{.family = WidgetFamily::systemLarge}.displaySize.height), 382);
}

TEST(Timeline, ReloadPoliciesAndEntryRelevance) {
  const platform::Date d = platform::now();
  EXPECT_EQ(TimelineReloadPolicy::after(d).date(), d);
  EXPECT_EQ(TimelineReloadPolicy::after(d), TimelineReloadPolicy::after(d));
  EXPECT_NE(TimelineReloadPolicy::after(d), TimelineReloadPolicy::after(d + 1s));
  EXPECT_FALSE(TimelineReloadPolicy::atEnd().date());
  EXPECT_NE(TimelineReloadPolicy::atEnd(), TimelineReloadPolicy::never());

  // relevance() gives none for an entry type with no relevance member.
  EXPECT_FALSE(relevance(PlainEntry{d, "x"}));
  ASSERT_TRUE(relevance(RelevantEntry{d}));
  EXPECT_EQ(relevance(RelevantEntry{d})->score, 0.5);
}

}  // namespace
