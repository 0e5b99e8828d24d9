#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "data/SupabaseClient.hpp"
#include "platform/tasks/Tasks.hpp"
#include "platform/widgetkit/Timeline.hpp"
#include "widget/LumoraEntry.hpp"

namespace lumora {

// The widget's timeline provider. Placeholder and snapshot answer at once with the preview entry; a timeline
// request fetches one entry in a task of its own and asks for the next timeline a minute after that fetch.
// Holds no state: every request stands alone.
struct Provider : platform::widgetkit::TimelineProviderDefaults {
  using Entry = LumoraEntry;

  Provider();

  // The preview entry, made now, on the caller's thread.
  LumoraEntry placeholder(const platform::widgetkit::TimelineProviderContext& context) const;
  // Calls `completion` with the preview entry before returning; fetches nothing.
  void getSnapshot(const platform::widgetkit::TimelineProviderContext& context,
                   platform::widgetkit::SnapshotCompletion<LumoraEntry> completion) const;
  // Starts one detached task on the shared pool and returns; the task calls `completion` exactly once with a
  // one-entry timeline that reloads one minute after its fetch finished. The context is not read.
  void getTimeline(const platform::widgetkit::TimelineProviderContext& context,
                   platform::widgetkit::TimelineCompletion<LumoraEntry> completion) const;

  // One entry from a random backend image limited to the categories selected in the app group's preferences,
  // or from the data service's offline fallback, or an error text when neither gave bytes. Never throws.
  static platform::tasks::Task<LumoraEntry> fetchEntryWithOfflineFallback();
};

static_assert(platform::widgetkit::TimelineProvider<Provider>);

// A stored category id: base-10 text of a signed 64-bit number with at most one leading "+" or "-" and ASCII
// digits only (leading zeros allowed). None for anything else, including values out of range.
std::optional<std::int64_t> parseCategoryID(std::string_view text);

// The entry for one fetch result, dated now; logs which kind of entry it is. The last step of the entry fetch.
LumoraEntry entryFromFetchResult(const FetchResult& result);

}  // namespace lumora
