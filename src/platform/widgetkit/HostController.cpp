#include "platform/widgetkit/HostController.hpp"

#include <algorithm>
#include <csignal>
#include <exception>
#include <iostream>

#include "platform/log/Logger.hpp"
#include "platform/ui/Render.hpp"

namespace platform::widgetkit {
namespace {

const log::Logger& hostLogger() {
  static const auto* const logger = new log::Logger("platform", "WidgetHost");
  return *logger;
}

void collectButtons(const ui::LayoutNode& node, std::vector<const ui::LayoutNode*>& out) {
  if (node.type == "Button") out.push_back(&node);
  for (const auto& child : node.children) collectButtons(child, out);
}

// Lets go of what only drawing reads (the views and the images' encoded bytes they hold), keeping what hit
// tests read: types, frames, children and intents. The shown tree would otherwise keep the last entry's image
// bytes while the next entry is fetched and drawn.
void dropDrawingData(ui::LayoutNode& node) {
  node.node.reset();
  node.bitmap.reset();
  for (auto& child : node.children) dropDrawingData(child);
}

}  // namespace

HostController::HostController(const WidgetConfiguration& configuration, Settings settings,
                               std::shared_ptr<Scheduler> scheduler, Output output)
    : configuration_(configuration),
      settings_(std::move(settings)),
      scheduler_(std::move(scheduler)),
      output_(std::move(output)) {}

std::function<void()> HostController::guarded(std::function<void()> action) {
  return [alive = std::weak_ptr<const bool>(alive_), this, action = std::move(action)] {
    if (alive.expired() || finished_) return;
    action();
  };
}

void HostController::start() {
  // The placeholder is asked for first, but drawn after the timeline has been asked for.
  std::optional<HostedEntry> placeholder;
  if (settings_.drawsPlaceholder) placeholder = configuration_.placeholder(settings_.context);
  requestTimeline();
  if (placeholder) show(std::move(*placeholder));
}

void HostController::requestTimeline(bool afterIntent) {
  if (finished_ || closing_) return;
  if (pendingRequest_) {
    // The timeline on its way may have been made before the intent ran: ask again once it is here.
    if (afterIntent) reloadAfterPending_ = true;
    return;
  }
  const std::uint64_t request = ++requests_;
  pendingRequest_ = request;
  reloadAfterPending_ = false;
  overdueTimer_ = scheduler_->at(scheduler_->now() + settings_.timelineBound,
                                 guarded([this, request] { onTimelineOverdue(request); }));
  // The provider completes from any thread, at most once; the host continues on its own thread.
  configuration_.timeline(settings_.context, [this, alive = std::weak_ptr<const bool>(alive_), request,
                                              scheduler = scheduler_](HostedTimeline timeline) {
    auto shared = std::make_shared<HostedTimeline>(std::move(timeline));
    scheduler->post([this, alive, request, shared] {
      if (alive.expired() || finished_) return;
      onTimeline(request, std::move(*shared));
    });
  });
}

void HostController::onTimelineOverdue(std::uint64_t request) {
  if (pendingRequest_ != request) return;
  LOG_ERROR(hostLogger(), "No timeline after %lld s; asking the provider again",
            static_cast<long long>(settings_.timelineBound.count()));
  pendingRequest_.reset();
  requestTimeline();
}

void HostController::onTimeline(std::uint64_t request, HostedTimeline timeline) {
  // A timeline for a request given up on, or a second one in a one-shot run, is not shown.
  if (pendingRequest_ != request || (settings_.once && firstTimelineArrived_)) return;
  pendingRequest_.reset();
  overdueTimer_.reset();
  pending_ = std::move(timeline.entries);
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const HostedEntry& a, const HostedEntry& b) { return a.date < b.date; });
  std::optional<Date> reload;
  switch (timeline.policy.kind()) {
    case TimelineReloadPolicy::Kind::after:
      reload = timeline.policy.date();
      break;
    case TimelineReloadPolicy::Kind::atEnd:
      reload = pending_.empty() ? scheduler_->now() : pending_.back().date;
      break;
    case TimelineReloadPolicy::Kind::never:
      break;
  }
  firstTimelineArrived_ = true;
  showDueEntries();
  if (finished_) return;
  reloadTimer_.reset();
  if (settings_.once) return;
  if (reloadAfterPending_) {
    // An intent finished while this timeline was on its way: ask for one that follows it.
    requestTimeline(true);
  } else if (reload) {
    reloadTimer_ = scheduler_->at(*reload, guarded([this] { requestTimeline(); }));
  }
}

// Shows the latest entry whose date has come, and waits for the next one.
void HostController::showDueEntries() {
  const Date current = scheduler_->now();
  std::optional<HostedEntry> due;
  while (!pending_.empty() && pending_.front().date <= current) {
    due = std::move(pending_.front());
    pending_.erase(pending_.begin());
  }
  if (!due && settings_.once && !shownTimelineEntry_ && !pending_.empty()) {
    // A one-shot run does not wait for a future entry: it shows the first one.
    due = std::move(pending_.front());
    pending_.erase(pending_.begin());
  }
  if (due) {
    shownTimelineEntry_ = true;
    show(std::move(*due));
  } else if (settings_.once && !shownTimelineEntry_) {
    // An empty timeline: there is nothing to show, and the job is done.
    finish(0);
    return;
  }
  entryTimer_.reset();
  if (finished_ || settings_.once || pending_.empty()) return;
  entryTimer_ = scheduler_->at(pending_.front().date, guarded([this] { showDueEntries(); }));
}

void HostController::show(HostedEntry entry) {
  const std::uint64_t generation = ++renders_;
  const bool fromTimeline = firstTimelineArrived_;
  auto job = [this, alive = std::weak_ptr<const bool>(alive_), entry = std::move(entry), generation,
              fromTimeline, render = output_.render]() mutable -> std::function<void()> {
    std::shared_ptr<RenderedEntry> rendered;
    try {
      rendered = std::make_shared<RenderedEntry>(render(entry));
      dropDrawingData(rendered->tree);
    } catch (const std::exception& e) {
      LOG_ERROR(hostLogger(), "Cannot draw the entry: %s", e.what());
    }
    entry = HostedEntry{};  // its data is no longer needed once drawn
    return [this, alive, generation, rendered, fromTimeline] {
      if (alive.expired() || finished_) return;
      onRendered(generation, rendered, fromTimeline);
    };
  };
  scheduler_->background(std::move(job));
}

void HostController::onRendered(std::uint64_t generation, std::shared_ptr<RenderedEntry> rendered,
                                bool fromTimeline) {
  // A newer entry is on its way: this one would only flash by.
  if (generation != renders_) return;
  if (!rendered) {
    if (settings_.once && fromTimeline) finish(1);
    return;
  }
  shown_.reset();  // the previous tree goes before the new picture is shown
  shown_ = std::move(*rendered);
  rendered.reset();
  output_.present(*shown_);
  shown_->image.reset();
  if (fromTimeline && settings_.once && !finished_) afterFirstTimeline();
}

void HostController::click(ui::Point down, ui::Point up) {
  if (!shown_ || closing_ || finished_ || settings_.once) return;
  auto pressed = ui::hitTest(shown_->tree, down);
  if (!pressed || pressed != ui::hitTest(shown_->tree, up)) return;
  runIntent(std::move(pressed), false);
}

void HostController::runIntent(std::shared_ptr<intents::AppIntent> intent, bool pressed) {
  ++intentsInFlight_;
  output_.runIntent(std::move(intent), [this, alive = std::weak_ptr<const bool>(alive_),
                                        pressed](intents::IntentOutcome outcome) {
    if (alive.expired() || finished_) return;
    --intentsInFlight_;
    if (!outcome.succeeded()) LOG_ERROR(hostLogger(), "Intent failed: %s", outcome.errorDescription());
    if (pressed) {
      if (!outcome.succeeded()) std::cerr << outcome.errorDescription() << "\n";
      finish(outcome.succeeded() ? 0 : 1);
      return;
    }
    if (closing_) {
      if (intentsInFlight_ == 0) finish(0);
      return;
    }
    // As the system's host does: a finished intent of an interactive widget reloads its timeline.
    requestTimeline(true);
  });
}

void HostController::afterFirstTimeline() {
  if (!settings_.pressButton) {
    finish(0);
    return;
  }
  std::vector<const ui::LayoutNode*> buttons;
  collectButtons(shown_->tree, buttons);
  if (*settings_.pressButton >= buttons.size()) {
    std::cerr << "lumora-widget: the shown entry has no such button\n";
    finish(1);
    return;
  }
  pressing_ = true;
  runIntent(buttons[*settings_.pressButton]->intent, true);
}

void HostController::close() {
  if (finished_ || closing_) return;
  closing_ = true;
  if (output_.hide) output_.hide();
  reloadTimer_.reset();
  entryTimer_.reset();
  overdueTimer_.reset();
  if (intentsInFlight_ == 0) finish(0);
}

void HostController::interrupt(int signal) {
  if (finished_) return;
  if (!settings_.once) {
    finish(0);
  } else if (pressing_) {
    std::cerr << "lumora-widget: interrupted while the pressed button's action was running\n";
    finish(1);
  } else {
    finish(128 + signal);
  }
}

void HostController::finish(int status) {
  if (finished_) return;
  finished_ = true;
  reloadTimer_.reset();
  entryTimer_.reset();
  overdueTimer_.reset();
  output_.finish(status);
}

}  // namespace platform::widgetkit
