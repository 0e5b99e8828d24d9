#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/View.hpp"
#include "platform/widgetkit/Timeline.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"

namespace platform::widgetkit {

// An entry as the host holds it: its date and a way to evaluate its view's body, anew at every render.
struct HostedEntry {
  Date date;
  std::function<ui::View()> body;
};

struct HostedTimeline {
  std::vector<HostedEntry> entries;
  TimelineReloadPolicy policy;
};

// What a widget declares: its kind, how to get entries and how to show them, its name, description and sizes.
class WidgetConfiguration {
 public:
  std::string kind;
  std::string displayName;
  std::string descriptionText;
  std::vector<WidgetFamily> families{kAllFamilies.begin(), kAllFamilies.end()};

  std::function<HostedEntry(const TimelineProviderContext&)> placeholder;
  std::function<void(const TimelineProviderContext&, std::function<void(HostedEntry)>)> snapshot;
  std::function<void(const TimelineProviderContext&, std::function<void(HostedTimeline)>)> timeline;

  WidgetConfiguration configurationDisplayName(std::string name) && {
    displayName = std::move(name);
    return std::move(*this);
  }
  WidgetConfiguration description(std::string text) && {
    descriptionText = std::move(text);
    return std::move(*this);
  }
  WidgetConfiguration supportedFamilies(std::vector<WidgetFamily> list) && {
    families = std::move(list);
    return std::move(*this);
  }
};

// A view type of the widget's own: a value with a body.
template <class V>
concept EntryView = requires(const V& view) {
  { view.body() } -> std::convertible_to<ui::View>;
};

// One configuration that the user cannot change: a kind, a provider and the view of each entry.
template <TimelineProvider P, class Content>
  requires EntryView<std::invoke_result_t<const Content&, const typename P::Entry&>>
WidgetConfiguration StaticConfiguration(std::string kind, P provider, Content content) {
  using Entry = typename P::Entry;
  auto shared = std::make_shared<const P>(std::move(provider));
  auto hosted = [content](const Entry& entry) {
    return HostedEntry{entry.date, [view = content(entry)] { return ui::View(view.body()); }};
  };
  WidgetConfiguration c;
  c.kind = std::move(kind);
  c.placeholder = [shared, hosted](const TimelineProviderContext& context) {
    return hosted(shared->placeholder(context));
  };
  c.snapshot = [shared, hosted](const TimelineProviderContext& context, std::function<void(HostedEntry)> done) {
    shared->getSnapshot(context, [hosted, done = std::move(done)](Entry entry) { done(hosted(entry)); });
  };
  c.timeline = [shared, hosted](const TimelineProviderContext& context,
                                std::function<void(HostedTimeline)> done) {
    shared->getTimeline(context, [hosted, done = std::move(done)](Timeline<Entry> timeline) {
      HostedTimeline t{{}, timeline.policy};
      for (const auto& entry : timeline.entries) t.entries.push_back(hosted(entry));
      done(std::move(t));
    });
  };
  return c;
}

}  // namespace platform::widgetkit
