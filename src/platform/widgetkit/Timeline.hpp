#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/Date.hpp"
#include "platform/tasks/Tasks.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"

namespace platform::widgetkit {

// How much an entry matters to the host while it is shown.
struct TimelineEntryRelevance {
  double score = 0;
  std::chrono::seconds duration{0};
};

// The timeline-entry contract: a copyable value whose `date` is the moment from which the host shows it.
// An entry may offer `relevance()`; one that does not offers no relevance.
template <class E>
concept TimelineEntry = std::copy_constructible<E> && requires(const E& entry) {
  { entry.date } -> std::convertible_to<Date>;
};

// The relevance the host reads from an entry: its own relevance(), or none.
template <TimelineEntry E>
std::optional<TimelineEntryRelevance> relevance(const E& entry) {
  if constexpr (requires {
                  { entry.relevance() } -> std::convertible_to<std::optional<TimelineEntryRelevance>>;
                }) {
    return entry.relevance();
  } else {
    return std::nullopt;
  }
}

// When the host asks the provider for its next timeline.
class TimelineReloadPolicy {
 public:
  enum class Kind { atEnd, after, never };

  // After the last entry's date.
  static TimelineReloadPolicy atEnd() { return TimelineReloadPolicy(Kind::atEnd, std::nullopt); }
  // At or after `date`.
  static TimelineReloadPolicy after(Date date) { return TimelineReloadPolicy(Kind::after, date); }
  // Only when the app asks for a reload.
  static TimelineReloadPolicy never() { return TimelineReloadPolicy(Kind::never, std::nullopt); }

  Kind kind() const { return kind_; }
  // The date of an `after` policy; none for the others.
  std::optional<Date> date() const { return date_; }

  friend bool operator==(const TimelineReloadPolicy&, const TimelineReloadPolicy&) = default;

 private:
  TimelineReloadPolicy(Kind kind, std::optional<Date> date) : kind_(kind), date_(date) {}
  Kind kind_;
  std::optional<Date> date_;
};

// The entries a provider hands the host, each shown from its date on, and when to ask again.
template <TimelineEntry E>
struct Timeline {
  std::vector<E> entries;
  TimelineReloadPolicy policy;
};

// What the host tells a provider about one request.
struct TimelineProviderContext {
  WidgetFamily family = WidgetFamily::systemMedium;
  bool isPreview = false;
  PointSize displaySize = pointSize(family);
};

// The relevance a provider offers for its widget as a whole. It carries nothing: this platform's host reads
// no relevance, and providers that offer none answer with the empty value.
struct WidgetRelevance {};

template <class E>
using SnapshotCompletion = std::function<void(E)>;
template <class E>
using TimelineCompletion = std::function<void(Timeline<E>)>;

// The timeline-provider contract that the host drives:
//   Entry                                   the provider's entry type
//   placeholder(context) -> Entry           at once, on the caller's thread
//   getSnapshot(context, completion)        calls completion once with one entry
//   getTimeline(context, completion)        calls completion once with a timeline, from any thread, later
//   relevance() -> Task<WidgetRelevance>    asynchronous; TimelineProviderDefaults gives the empty answer
template <class P>
concept TimelineProvider = TimelineEntry<typename P::Entry> &&
    requires(const P& provider, const TimelineProviderContext& context,
             SnapshotCompletion<typename P::Entry> snapshot, TimelineCompletion<typename P::Entry> timeline) {
  { provider.placeholder(context) } -> std::same_as<typename P::Entry>;
  { provider.getSnapshot(context, std::move(snapshot)) } -> std::same_as<void>;
  { provider.getTimeline(context, std::move(timeline)) } -> std::same_as<void>;
  { provider.relevance() } -> std::same_as<tasks::Task<WidgetRelevance>>;
};

// The contract's default answers, for a provider to inherit.
struct TimelineProviderDefaults {
  tasks::Task<WidgetRelevance> relevance() const { co_return WidgetRelevance{}; }
};

}  // namespace platform::widgetkit
