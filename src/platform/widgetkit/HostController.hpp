#pragma once

// The host's state machine: placeholder, timeline requests, the reload timer, entries shown from their dates,
// clicks on buttons and the reload after a button's intent, one-shot runs and the way out.
//
// Threads: every member is called on one thread, the controller's (in the process: the main actor's). The
// work it hands out comes back there through its Scheduler: provider completions (from any thread), renders
// (run off that thread by Scheduler::background), timers and intent outcomes. Nothing here blocks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Date.hpp"
#include "platform/intents/IntentRunner.hpp"
#include "platform/ui/Layout.hpp"
#include "platform/ui/RasterImage.hpp"
#include "platform/widgetkit/WidgetConfiguration.hpp"

namespace platform::widgetkit {

// The clock and the event loop as the controller sees them; the process uses the main actor's loop and the
// system clock, tests a clock of their own that they move by hand.
class Scheduler {
 public:
  // A pending timer; destroying it cancels the action.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~Scheduler() = default;
  virtual Date now() const = 0;
  // Runs `action` on the controller's thread at `date` (soon when the date has passed).
  virtual std::unique_ptr<Timer> at(Date date, std::function<void()> action) = 0;
  // Runs `action` on the controller's thread soon; may be called from any thread.
  virtual void post(std::function<void()> action) = 0;
  // Runs `job` off the controller's thread, then the continuation it returns on the controller's thread.
  virtual void background(std::function<std::function<void()>()> job) = 0;
};

// One entry as drawn: its laid-out tree (for hit tests) and its picture (none once presented, or in tests).
struct RenderedEntry {
  ui::LayoutNode tree;
  std::optional<ui::RasterImage> image;
};

class HostController {
 public:
  struct Settings {
    TimelineProviderContext context;
    bool once = false;                        // one timeline, shown once; no reloads
    std::optional<std::size_t> pressButton;   // with once: press this button of the shown entry
    bool drawsPlaceholder = true;             // false: the placeholder is not drawn (a one-shot file)
    std::chrono::seconds timelineBound{180};  // a timeline not delivered by then is asked for again
  };

  // What the controller drives; every function is called on the controller's thread, except `render`.
  struct Output {
    // Lays out and draws an entry; called off the controller's thread. May throw.
    std::function<RenderedEntry(const HostedEntry&)> render;
    // Shows a drawn entry (writes the file, paints the window); may take the picture.
    std::function<void(RenderedEntry&)> present;
    // Hides the window at once, before the process ends.
    std::function<void()> hide;
    // Runs a button's intent; the completion comes on the controller's thread.
    std::function<void(std::shared_ptr<intents::AppIntent>, std::function<void(intents::IntentOutcome)>)>
        runIntent;
    // The run is over with this exit status.
    std::function<void(int status)> finish;
  };

  HostController(const WidgetConfiguration& configuration, Settings settings,
                 std::shared_ptr<Scheduler> scheduler, Output output);
  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  // Shows the placeholder and asks for the first timeline.
  void start();
  // A click: the pointer went down at `down` and up at `up` (points) without dragging. A button's intent runs
  // only when both lie on the same button.
  void click(ui::Point down, ui::Point up);
  // Escape or the window closed: hides at once; the process ends once intents in flight have finished.
  void close();
  // SIGINT or SIGTERM.
  void interrupt(int signal);

  // The tree shown now, for hit tests; nullptr before the first render.
  const ui::LayoutNode* tree() const { return shown_ ? &shown_->tree : nullptr; }
  bool timelinePending() const { return pendingRequest_.has_value(); }
  bool finished() const { return finished_; }

 private:
  void requestTimeline(bool afterIntent = false);
  void onTimeline(std::uint64_t request, HostedTimeline timeline);
  void onTimelineOverdue(std::uint64_t request);
  void showDueEntries();
  void show(HostedEntry entry);
  void onRendered(std::uint64_t generation, std::shared_ptr<RenderedEntry> rendered, bool fromTimeline);
  void runIntent(std::shared_ptr<intents::AppIntent> intent, bool pressed);
  void afterFirstTimeline();
  void finish(int status);
  // Wraps a continuation so it does nothing once the controller is gone or finished.
  std::function<void()> guarded(std::function<void()> action);

  const WidgetConfiguration& configuration_;
  Settings settings_;
  // Shared with the provider's completions, which may come from any thread after the controller is gone.
  std::shared_ptr<Scheduler> scheduler_;
  Output output_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);

  std::vector<HostedEntry> pending_;
  std::optional<RenderedEntry> shown_;
  std::unique_ptr<Scheduler::Timer> reloadTimer_;
  std::unique_ptr<Scheduler::Timer> entryTimer_;
  std::unique_ptr<Scheduler::Timer> overdueTimer_;
  std::optional<std::uint64_t> pendingRequest_;
  std::uint64_t requests_ = 0;
  std::uint64_t renders_ = 0;
  bool reloadAfterPending_ = false;
  bool firstTimelineArrived_ = false;
  bool shownTimelineEntry_ = false;
  int intentsInFlight_ = 0;
  bool pressing_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace platform::widgetkit
