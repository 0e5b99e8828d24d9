#include "widget/Provider.hpp"

#include <string>
#include <utility>
#include <vector>

#include "data/Settings.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"
#include "platform/preferences/UserDefaults.hpp"
#include "platform/log/BundleLogger.hpp"
#include "platform/log/Logger.hpp"

namespace lumora {
namespace {

using platform::widgetkit::SnapshotCompletion;
using platform::widgetkit::Timeline;
using platform::widgetkit::TimelineCompletion;
using platform::widgetkit::TimelineProviderContext;
using platform::widgetkit::TimelineReloadPolicy;

// The app group's preferences key under which the host app stores the selected category ids.
constexpr std::string_view kSelectedCategoryIDsKey = "selectedCategoryIDs";

// Made at the first log line and kept until the process ends (never destroyed, so that a timeline task still
// running while the process exits can log).
const platform::log::Logger& logger() {
  static const platform::NoDestructor<platform::log::Logger> instance(
      platform::log::bundleLogger("LumoraWidgetExtension", "Provider"));
  return *instance;
}

// The selection as the debug line shows it: the ids joined by ", ", or the text for no filter.
std::string describeSelection(const std::optional<std::vector<std::int64_t>>& selection) {
  if (!selection) return "None (fully random)";
  std::string out;
  for (const std::int64_t id : *selection) {
    if (!out.empty()) out += ", ";
    out += std::to_string(id);
  }
  return out;
}

// The stored strings that parse as ids, in order; no filter when nothing is stored.
std::optional<std::vector<std::int64_t>> categorySelection(const std::vector<std::string>& stored) {
  if (stored.empty()) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& text : stored)
    if (const auto id = parseCategoryID(text)) ids.push_back(*id);
  return ids;
}

}  // namespace

std::optional<std::int64_t> parseCategoryID(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  // Negative values are built by subtraction, so -2^63 is reached without passing through 2^63.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))
      return std::nullopt;
  }
  return value;
}

LumoraEntry entryFromFetchResult(const FetchResult& result) {
  const auto& log = logger();
  if (result.imageData) {
    const std::size_t size = result.imageData->size();
    if (result.isFromOffline)
      LOG_INFO(log, "Successfully loaded offline image, size: %ld bytes", size);
    else
      LOG_INFO(log, "Successfully loaded online image, ID: %lld, size: %ld bytes", result.imageId.value_or(-1),
               size);
    return LumoraEntry{.date = platform::now(),
                       .imageId = result.imageId,
                       .imageURL = std::nullopt,
                       .imageData = result.imageData,
                       .errorMessage = std::nullopt,
                       .staticPreviewImageName = std::nullopt,
                       .isFromOffline = result.isFromOffline};
  }
  LOG_ERROR(log, "Failed to load any image (both online and offline failed)");
  return LumoraEntry{.date = platform::now(),
                     .imageId = std::nullopt,
                     .imageURL = std::nullopt,
                     .imageData = std::nullopt,
                     .errorMessage = result.isFromOffline ? "No offline images available"
                                                          : "Network error and no offline fallback",
                     .staticPreviewImageName = std::nullopt,
                     .isFromOffline = false};
}

Provider::Provider() { LOG_INFO(logger(), "Provider initialized."); }

LumoraEntry Provider::placeholder(const TimelineProviderContext& context) const {
  LOG_INFO(logger(), "Placeholder requested. Family: %s, isPreview: %{bool}d", description(context.family),
           context.isPreview);
  return LumoraEntry::staticWidgetPreview();
}

void Provider::getSnapshot(const TimelineProviderContext& context, SnapshotCompletion<LumoraEntry> completion) const {
  LOG_INFO(logger(), "Snapshot requested. Family: %s, isPreview: %{bool}d", description(context.family),
           context.isPreview);
  if (context.isPreview) {
    LOG_INFO(logger(), "Snapshot - isPreview is true, returning staticWidgetPreview.");
  } else {
    LOG_INFO(logger(), "Snapshot - isPreview is false, returning staticWidgetPreview immediately.");
  }
  completion(LumoraEntry::staticWidgetPreview());
}

void Provider::getTimeline(const TimelineProviderContext&, TimelineCompletion<LumoraEntry> completion) const {
  platform::tasks::detached([completion = std::move(completion)]() -> platform::tasks::Task<void> {
    // Whatever fails, the timeline still ends: with the entry for nothing loaded, so the error view shows and
    // the host asks again at the usual time.
    std::optional<LumoraEntry> loaded;
    try {
      auto fetch = fetchEntryWithOfflineFallback();
      loaded = co_await std::move(fetch);
    } catch (...) {
      LOG_ERROR(logger(), "Timeline fetch failed: %{public}s",
                platform::localizedDescription(std::current_exception()));
    }
    LumoraEntry entry =
        loaded ? std::move(*loaded) : entryFromFetchResult(FetchResult{std::nullopt, false, std::nullopt});
    // The reload is a minute after the fetch finished, not after the request arrived.
    const auto calendar = platform::Calendar::current();
    const platform::Date current = platform::now();
    // The calendar gives none only when a minute later lies past the clock's last date; the latest date it
    // can hold is the nearest to "a minute later" there is.
    const platform::Date reloadDate = calendar.dateByAddingMinutes(1, current).value_or(platform::Date::max());
    completion(Timeline<LumoraEntry>{{std::move(entry)}, TimelineReloadPolicy::after(reloadDate)});
  });
}

platform::tasks::Task<LumoraEntry> Provider::fetchEntryWithOfflineFallback() {
  const auto& log = logger();
  LOG_INFO(log, "Fetching lumora entry with offline fallback...");

  // Opened afresh on every run, so a selection the host app changed counts from the next request on.
  const auto defaults = platform::UserDefaults::withSuiteName(Settings::shared().appGroup);
  std::vector<std::string> stored;
  if (!defaults) {
    LOG_ERROR(log, "App Group UserDefaults is nil. This may be a preview, test, or misconfigured context.");
  } else if (auto list = defaults->stringArrayForKey(kSelectedCategoryIDsKey)) {
    stored = std::move(*list);
  }

  auto selection = categorySelection(stored);
  LOG_DEBUG(log, "Selected category IDs for RPC: %s", describeSelection(selection));

  auto fetch = SupabaseClient::shared().fetchRandomImage(std::move(selection));
  const FetchResult result = co_await std::move(fetch);
  co_return entryFromFetchResult(result);
}

}  // namespace lumora
