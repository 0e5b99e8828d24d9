// The host's state machine driven by a clock the test moves: reloads, clicks, one-shot runs and the way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/BitmapImage.hpp"
#include "platform/ui/View.hpp"
#include "platform/widgetkit/HostController.hpp"
#include "support/Images.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Date;
using platform::intents::AppIntent;
using platform::intents::IntentOutcome;
using platform::intents::IntentResult;
using platform::widgetkit::HostController;
using platform::widgetkit::HostedEntry;
using platform::widgetkit::HostedTimeline;
using platform::widgetkit::RenderedEntry;
using platform::widgetkit::Scheduler;
using platform::widgetkit::TimelineReloadPolicy;
namespace ui = platform::ui;

// A clock that moves only when told; timers, posts and background jobs run when the test lets them.
class ManualScheduler final : public Scheduler {
 public:
  // Returns the simulated time, which only advance() changes.
  Date now() const override { return now_; }

  // Ids start at 1 and are never reused, so a fired or cancelled timer's id can't collide with a
  // new one; the returned handle cancels the timer when destroyed.
  std::unique_ptr<Timer> at(Date date, std::function<void()> action) override {
    const int id = ++lastId_;
    timers_[id] = {date, std::move(action)};
    return std::make_unique<Cancel>(this, id);
  }
  void post(std::function<void()> action) override { queue_.push_back(std::move(action)); }
  // The job runs as a queued action and its returned continuation is posted behind it, so one
  // drain() runs both halves.
  void background(std::function<std::function<void()>()> job) override {
    queue_.push_back([this, job = std::move(job)] { post(job()); });
  }

  // Runs what is queued, and what that queues, until nothing is left.
  void drain() {
    // Takes actions in FIFO order and removes each one before running it, so actions that post
    // more are picked up by the same loop.
    while (!queue_.empty()) {
      auto action = std::move(queue_.front());
      queue_.erase(queue_.begin());
      action();
    }
  }
  // Moves the clock forward, firing timers in date order.
  void advance(std::chrono::seconds by) {
    // Pending work is drained first; then the earliest timer due by the target date fires, with
    // ties going to the lowest id, and the queue is drained after each timer so timers set by
    // those actions can fire within the same advance.
    const Date until = now_ + by;
    drain();
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.date <= until && (next == timers_.end() || it->second.date < next->second.date))
          next = it;
      if (next == timers_.end()) break;
      // A timer dated in the past doesn't move the clock backwards.
      now_ = std::max(now_, next->second.date);
      auto action = std::move(next->second.action);
      // Erased before running so the action may schedule or cancel timers; destroying its handle
      // later then erases nothing.
      timers_.erase(next);
      action();
      drain();
    }
    // The clock ends at the target even when no timer was due.
    now_ = until;
  }

 private:
  struct Pending {
    Date date;
    std::function<void()> action;
  };
  struct Cancel final : Timer {
    Cancel(ManualScheduler* scheduler, int timer) : owner(scheduler), id(timer) {}
    // Cancelling reaches into the owning scheduler, so handles must not outlive it.
    ~Cancel() override { owner->timers_.erase(id); }
    ManualScheduler* owner;
    int id;
  };

  // A fixed start time well after Date{}, so every run sees the same dates.
  Date now_ = Date{} + std::chrono::hours(24 * 365 * 50);
  int lastId_ = 0;
  std::map<int, Pending> timers_;
  std::vector<std::function<void()>> queue_;
};

// Intent known only by its title; perform completes at once.
class NamedIntent final : public AppIntent {
 public:
  explicit NamedIntent(std::string name) : name_(std::move(name)) {}
  std::string intentTitle() const override { return name_; }
  platform::tasks::Task<IntentResult> perform() override { co_return IntentResult{}; }

 private:
  std::string name_;
};

// Every entry shows two buttons side by side inside a margin of 20: "like" on the left, "dislike" on the
// right.
constexpr ui::Point kLike{40, 85};
// In the 170x170 display the padded row is 130 wide, so each button is 65 wide: like spans x 20 to
// 85 and dislike 85 to 150, both from y 20 to 150; kNoButton falls in the margin.
constexpr ui::Point kDislike{130, 85};
constexpr ui::Point kNoButton{5, 5};

class HostControllerTest : public ::testing::Test {
 protected:
  // The placeholder is always an entry named placeholder dated now; each timeline request only
  // stores its completion, leaving the test to answer it or let it lapse.
  HostControllerTest() {
    configuration_.placeholder = [this](const auto&) { return entry("placeholder", scheduler_->now()); };
    configuration_.timeline = [this](const auto&, std::function<void(HostedTimeline)> done) {
      completions_.push_back(std::move(done));
    };
  }

  // The body builds new views and new intents on every call, so tests compare intent titles, not
  // pointers.
  HostedEntry entry(std::string name, Date date) {
    return {
        date, [name] {
          return ui::View(
              ui::HStack(
                  ui::VerticalAlignment::center, 0,
                  {ui::Button(std::make_shared<NamedIntent>(name + ":like"), ui::View(ui::Color::green)),
                   ui::Button(std::make_shared<NamedIntent>(name + ":dislike"), ui::View(ui::Color::red))})
                  .padding(20));
        }};
  }

  // The display is forced to 170x170 so every entry lays out the same way; start() replaces any
  // earlier controller and drains the queue, so the first presentation and request happen before
  // it returns.
  void start(HostController::Settings settings = {}) {
    settings.context.displaySize = {170, 170};
    HostController::Output out;
    out.render = [](const HostedEntry& e) {
      return RenderedEntry{ui::layout(e.body(), {170, 170}), std::nullopt};
    };
    // Records the title of the first Button found, the like button, or none when the tree has no
    // button.
    out.present = [this](RenderedEntry& r) {
      const auto* button = r.tree.find("Button");
      shown_.push_back(button ? button->intent->intentTitle() : "none");
    };
    out.hide = [this] { hidden_ = true; };
    // Records the intent and keeps its completion for completeIntent to call later.
    out.runIntent = [this](std::shared_ptr<AppIntent> intent, std::function<void(IntentOutcome)> done) {
      intents_.push_back(intent->intentTitle());
      intentCompletions_.push_back(std::move(done));
    };
    out.finish = [this](int status) { status_ = status; };
    controller_.emplace(configuration_, settings, scheduler_, std::move(out));
    controller_->start();
    scheduler_->drain();
  }

  // Completes the oldest timeline request still open with one entry of `name`, due now.
  void deliver(const std::string& name, TimelineReloadPolicy policy) {
    // Fails the test if no request is open; the completion is removed before it is called, so it
    // may open a new request.
    ASSERT_FALSE(completions_.empty());
    auto done = std::move(completions_.front());
    completions_.erase(completions_.begin());
    done(HostedTimeline{{entry(name, scheduler_->now())}, policy});
    scheduler_->drain();
  }
  void completeIntent(bool succeeded) {
    ASSERT_FALSE(intentCompletions_.empty());
    auto done = std::move(intentCompletions_.front());
    intentCompletions_.erase(intentCompletions_.begin());
    // A failure carries an exception and no result.
    done(succeeded ? IntentOutcome{IntentResult{}, nullptr}
                   : IntentOutcome{std::nullopt, std::make_exception_ptr(std::runtime_error("down"))});
    scheduler_->drain();
  }
  void click(ui::Point down, ui::Point up) {
    controller_->click(down, up);
    scheduler_->drain();
  }
  // A reload due 60 simulated seconds from now.
  TimelineReloadPolicy inAMinute() const { return TimelineReloadPolicy::after(scheduler_->now() + 60s); }

  std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
  platform::widgetkit::WidgetConfiguration configuration_;
  std::optional<HostController> controller_;
  std::vector<std::function<void(HostedTimeline)>> completions_;
  std::vector<std::string> shown_;
  std::vector<std::string> intents_;
  std::vector<std::function<void(IntentOutcome)>> intentCompletions_;
  std::optional<int> status_;
  bool hidden_ = false;
};

TEST_F(HostControllerTest, ShowsThePlaceholderThenEachTimelineAndReloadsAtThePolicysDate) {
  start();
  EXPECT_EQ(shown_, (std::vector<std::string>{"placeholder:like"}));
  ASSERT_EQ(completions_.size(), 1u);
  deliver("first", inAMinute());
  EXPECT_EQ(shown_.back(), "first:like");

  // At 59 seconds nothing is asked; the reload fires only when the clock reaches the policy's
  // date.
  scheduler_->advance(59s);
  EXPECT_TRUE(completions_.empty()) << "asked again before the reload date";
  scheduler_->advance(1s);
  ASSERT_EQ(completions_.size(), 1u);
  deliver("second", TimelineReloadPolicy::never());
  EXPECT_EQ(shown_.back(), "second:like");
  // A never policy arms no timer, so a whole day passes with no further request and without the
  // run ending.
  scheduler_->advance(24h);
  EXPECT_TRUE(completions_.empty()) << "a never policy asks no more";
  EXPECT_FALSE(status_);
}

// The shown tree serves hit tests only: it must not keep the entry's image bytes (nor the views holding them)
// alive while the next entry is fetched and drawn.
TEST_F(HostControllerTest, TheShownTreeKeepsNeitherViewsNorImageBytes) {
  start();
  auto bitmap = ui::BitmapImage::decode(lumora::test::solidPng(8, 8, 0, 0, 1));
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(completions_.size(), 1u);
  // The body captures the decoded bitmap by value; the tree the controller keeps must not hold on
  // to it.
  auto body = [photo = *bitmap] {
    auto like = std::make_shared<NamedIntent>("photo:like");
    return ui::View(ui::HStack({ui::Image(photo), ui::Button(like, ui::View(ui::Color::green))}));
  };
  auto done = std::move(completions_.front());
  completions_.clear();
  done(HostedTimeline{{HostedEntry{scheduler_->now(), body}}, inAMinute()});
  scheduler_->drain();
  EXPECT_EQ(shown_.back(), "photo:like");

  const ui::LayoutNode* tree = controller_->tree();
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->find("Image"), nullptr);
  // Walks every node depth first and requires that none still points at a view node or a bitmap.
  std::vector<const ui::LayoutNode*> open{tree};
  while (!open.empty()) {
    const ui::LayoutNode* node = open.back();
    open.pop_back();
    EXPECT_FALSE(node->node) << node->type;
    EXPECT_FALSE(node->bitmap) << node->type;
    for (const auto& child : node->children) open.push_back(&child);
  }
  // Clicking the button's centre still runs its intent, so hit testing needs only the frames and
  // intents left in the tree.
  const auto* button = tree->find("Button");
  ASSERT_NE(button, nullptr);
  const ui::Rect f = button->frame;
  const ui::Point centre{f.x + f.width / 2, f.y + f.height / 2};
  click(centre, centre);
  EXPECT_EQ(intents_, (std::vector<std::string>{"photo:like"}));
}

TEST_F(HostControllerTest, AClickRunsOneIntentOnlyWhenPressAndReleaseLieOnTheSameButton) {
  start();
  deliver("first", inAMinute());
  // Press and release on different buttons, or with either one outside any button, run nothing; a
  // release elsewhere on the same button, 10 right and 30 down, still counts.
  const struct {
    ui::Point down, up;
    std::vector<std::string> intents;
  } cases[] = {
      {kLike, kDislike, {}},          {kDislike, kLike, {}},
      {kNoButton, kLike, {}},         {kLike, kNoButton, {}},
      {kLike, kLike, {"first:like"}}, {kDislike, {kDislike.x + 10, kDislike.y + 30}, {"first:dislike"}},
  };
  for (const auto& c : cases) {
    intents_.clear();
    click(c.down, c.up);
    EXPECT_EQ(intents_, c.intents) << c.down.x << "," << c.down.y << " -> " << c.up.x << "," << c.up.y;
  }
}

TEST_F(HostControllerTest, AFinishedIntentReloadsTheTimelineAtOnceWhateverItsOutcome) {
  // The fixture is reused for both outcomes: the records are cleared and start() builds a fresh
  // controller.
  for (const bool succeeded : {true, false}) {
    SCOPED_TRACE(succeeded ? "success" : "error");
    completions_.clear();
    shown_.clear();
    start();
    deliver("first", inAMinute());
    click(kLike, kLike);
    // No reload is asked while the intent runs; its completion, success or failure, asks for one
    // at once.
    EXPECT_TRUE(completions_.empty()) << "reloaded before the intent ended";
    completeIntent(succeeded);
    ASSERT_EQ(completions_.size(), 1u);
    deliver("after", inAMinute());
    EXPECT_EQ(shown_.back(), "after:like");
  }
}

TEST_F(HostControllerTest, APressWhileATimelineIsPendingIsNotLost) {
  start();
  deliver("first", inAMinute());
  // At the reload date a request opens and stays unanswered while the press comes in.
  scheduler_->advance(60s);
  ASSERT_EQ(completions_.size(), 1u) << "the reload is on its way";
  click(kLike, kLike);
  EXPECT_EQ(intents_, (std::vector<std::string>{"first:like"}));
  completeIntent(true);
  // The finished intent opens no second request while one is still outstanding.
  EXPECT_EQ(completions_.size(), 1u) << "one request at a time";
  deliver("reloaded", inAMinute());
  // Answering the pending request lets the deferred reload start.
  ASSERT_EQ(completions_.size(), 1u) << "the intent's reload follows the pending one";
  deliver("after", inAMinute());
  EXPECT_EQ(shown_.back(), "after:like");
}

TEST_F(HostControllerTest, ATimelineThatNeverComesIsAskedForAgain) {
  start();
  // The first request is given up after 180 seconds without an answer, and a new one opens.
  scheduler_->advance(179s);
  EXPECT_EQ(completions_.size(), 1u);
  scheduler_->advance(1s);
  ASSERT_EQ(completions_.size(), 2u);
  deliver("late", inAMinute());  // the first request, given up on
  // The late answer to the abandoned request is ignored, so the placeholder stays.
  EXPECT_EQ(shown_.back(), "placeholder:like");
  deliver("fresh", inAMinute());
  EXPECT_EQ(shown_.back(), "fresh:like");
}

TEST_F(HostControllerTest, AOneShotRunShowsOneTimelineAndPressesOnce) {
  // One-shot run that draws no placeholder and presses button 0, the like button, after its first
  // timeline.
  HostController::Settings settings;
  settings.once = true;
  settings.pressButton = 0;
  settings.drawsPlaceholder = false;
  start(settings);
  EXPECT_TRUE(shown_.empty()) << "no placeholder drawn";
  deliver("first", inAMinute());
  EXPECT_EQ(shown_, (std::vector<std::string>{"first:like"}));
  EXPECT_EQ(intents_, (std::vector<std::string>{"first:like"}));
  // Even past the reload date no request comes and the press is not repeated.
  scheduler_->advance(10min);  // the feedback takes longer than the reload date
  EXPECT_TRUE(completions_.empty()) << "a one-shot run arms no reload";
  EXPECT_EQ(intents_.size(), 1u);
  EXPECT_FALSE(status_);
  // The run ends once the press's intent ends; a failed intent gives status 1.
  completeIntent(false);
  EXPECT_EQ(status_, 1);
  EXPECT_TRUE(completions_.empty()) << "no reload after the press either";
}

TEST_F(HostControllerTest, SignalsEndTheRunWithTheStatusOfWhatWasLeftUndone) {
  // A continuous run ends with 0 whatever it was doing; a one-shot run stopped before its timeline
  // ends with 128 plus the signal number, 143 for SIGTERM and 130 for SIGINT; one stopped while
  // its press is still running ends with 1.
  const struct {
    const char* name;
    bool once;
    bool press;
    bool delivered;
    int signal;
    int status;
  } cases[] = {
      {"continuous", false, false, true, SIGTERM, 0},
      {"continuous before a timeline", false, false, false, SIGINT, 0},
      {"one-shot before its timeline, SIGTERM", true, false, false, SIGTERM, 143},
      {"one-shot before its timeline, SIGINT", true, false, false, SIGINT, 130},
      {"one-shot with a press pending", true, true, true, SIGTERM, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears the previous case's records and then starts a fresh controller.
    completions_.clear();
    status_.reset();
    HostController::Settings settings;
    settings.once = c.once;
    if (c.press) settings.pressButton = 0;
    start(settings);
    if (c.delivered) deliver("first", inAMinute());
    EXPECT_FALSE(status_);
    controller_->interrupt(c.signal);
    EXPECT_EQ(status_, c.status);
  }
}

TEST_F(HostControllerTest, ClosingHidesAtOnceAndEndsWhenTheIntentInFlightHasFinished) {
  start();
  deliver("first", inAMinute());
  click(kLike, kLike);
  // close() hides the widget at once but waits for the running intent before finishing with 0, and
  // asks for no reload afterwards.
  controller_->close();
  EXPECT_TRUE(hidden_);
  EXPECT_FALSE(status_) << "ended with an intent in flight";
  completeIntent(true);
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(completions_.empty()) << "no reload on the way out";
}

}  // namespace
