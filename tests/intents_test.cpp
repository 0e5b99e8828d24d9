/*
 * Tests AppIntent parameters and the intent runner using GateIntent. Its perform() records whether
 * it runs on the main actor, signals the test, and then awaits a gate on the shared pool. The
 * fixture runs the main actor on a background thread for each test. Probe is held by shared_ptr,
 * so the intent and the test share it. With it the test can hold an intent mid-run, check that the
 * main actor serves other work meanwhile, then open the gate and check where perform resumed and
 * how the outcome reports success or the thrown Error.
 */
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/intents/AppIntent.hpp"
#include "platform/intents/IntentParameter.hpp"
#include "platform/intents/IntentRunner.hpp"
#include "platform/tasks/Tasks.hpp"

namespace {

using namespace platform::intents;
using platform::tasks::MainActor;
using platform::tasks::Task;
using namespace std::chrono_literals;

// Where a run of GateIntent stands; set by the test and by perform().
struct Probe {
  std::promise<void> waiting;  // perform() is about to await the gate
  std::promise<void> gate;     // opened by the test
  // This member is built from gate in its initializer, so it relies on gate being declared first.
  // It is a shared future so the lambda in perform() can copy it onto the pool thread.
  std::shared_future<void> opened = gate.get_future().share();
  bool startedOnMainActor = false;
  bool resumedOnMainActor = false;
};

// Awaits a gate on the shared pool, as an intent awaits the network, then succeeds or fails by its label.
class GateIntent : public AppIntent {
 public:
  // Both parameters get values so a default-constructed intent can run: count starts at 0 and
  // label is empty, which perform treats as success.
  GateIntent() {
    count->setWrappedValue(0);
    label->setWrappedValue("");
  }
  static const platform::LocalizedStringResource& title() {
    static const platform::LocalizedStringResource t("Open The Gate");
    return t;
  }
  std::string intentTitle() const override { return title().localized(); }

  Task<IntentResult> perform() override {
    probe->startedOnMainActor = MainActor::shared().isCurrent();
    // A promise can be set only once, so each Probe serves one run. The tests therefore make a
    // fresh intent for each run.
    probe->waiting.set_value();
    // A named lambda: GCC 12 destroys a capturing lambda temporary in a co_await expression twice.
    auto waitForGate = [opened = probe->opened]() -> Task<void> {
      opened.wait();
      co_return;
    };
    // The blocking wait happens on a pool thread rather than the main actor, which is what lets
    // the posted work in the second test run meanwhile.
    co_await asio::co_spawn(platform::tasks::sharedPool(), waitForGate, asio::use_awaitable);
    probe->resumedOnMainActor = MainActor::shared().isCurrent();
    // Any label other than "fail" succeeds. The domain, code and message are checked unchanged by
    // the rethrow test below.
    if (label->wrappedValue() == "fail") throw platform::Error("test.backend", 7, "The backend said no.");
    co_return IntentResult::result();
  }

  // The parameters and the probe are held by shared_ptr, so a copy of the intent refers to the
  // same objects. CopiesShareTheirParameters relies on this.
  std::shared_ptr<IntentParameter<std::int64_t>> count =
      IntentParameter<std::int64_t>::make("Count", ControlStyle::stepper);
  std::shared_ptr<IntentParameter<std::string>> label = IntentParameter<std::string>::make("Label");
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
};

static_assert(AppIntentType<GateIntent>);

class Intents : public ::testing::Test {
 protected:
  // Main-actor work in these tests runs on this background loop while the test thread blocks on
  // futures. stopBackground undoes it after every test.
  void SetUp() override { MainActor::shared().runInBackground(); }
  void TearDown() override { MainActor::shared().stopBackground(); }
};

TEST_F(Intents, CopiesShareTheirParameters) {
  GateIntent intent;
  const GateIntent copy = intent;
  copy.count->setWrappedValue(42);
  copy.label->setWrappedValue("like");
  EXPECT_EQ(intent.count->wrappedValue(), 42);
  EXPECT_EQ(intent.label->wrappedValue(), "like");
  EXPECT_EQ(intent.count->title().localized(), "Count");
  EXPECT_EQ(intent.count->controlStyle(), ControlStyle::stepper);
  EXPECT_EQ(intent.label->controlStyle(), ControlStyle::automatic);
  EXPECT_EQ(intent.intentTitle(), "Open The Gate");

  // A parameter that was never set has no value, and reading it throws instead of giving a
  // default.
  const auto unset = IntentParameter<std::int64_t>::make("Image ID");
  EXPECT_FALSE(unset->hasValue());
  EXPECT_THROW((void)unset->wrappedValue(), platform::Error);
}

TEST_F(Intents, RunOnTheMainActorWithoutHoldingItWhileAwaiting) {
  // Two runs: an empty label succeeds, and "fail" makes perform throw.
  for (const std::string label : {"", "fail"}) {
    SCOPED_TRACE(label);
    auto intent = std::make_shared<GateIntent>();
    intent->label->setWrappedValue(label);
    const auto probe = intent->probe;
    std::promise<std::pair<IntentOutcome, bool>> done;
    runIntent(std::move(intent),  // the runner keeps the intent alive on its own
              [&](IntentOutcome outcome) {
                done.set_value({outcome, MainActor::shared().isCurrent()});
              });

    // Waits until perform is about to suspend, so the post below lands while the intent is
    // awaiting the gate.
    ASSERT_EQ(probe->waiting.get_future().wait_for(60s), std::future_status::ready);
    std::promise<bool> other;  // other work gets the main actor while the intent awaits
    asio::post(MainActor::shared().executor(), [&] { other.set_value(MainActor::shared().isCurrent()); });
    auto otherRan = other.get_future();
    ASSERT_EQ(otherRan.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(otherRan.get());

    // Only now can the pool task finish, which lets perform resume and the completion be called.
    probe->gate.set_value();
    auto [outcome, completedOnMainActor] = done.get_future().get();
    EXPECT_TRUE(probe->startedOnMainActor);
    EXPECT_TRUE(probe->resumedOnMainActor);
    EXPECT_TRUE(completedOnMainActor);
    EXPECT_EQ(outcome.succeeded(), label.empty());
    EXPECT_EQ(outcome.result.has_value(), label.empty());
    EXPECT_EQ(outcome.errorDescription(), label.empty() ? "" : "The backend said no.");
  }
}

TEST_F(Intents, AwaitingARunRethrowsTheIntentsErrorUnchanged) {
  auto intent = std::make_shared<GateIntent>();
  intent->label->setWrappedValue("fail");
  // The gate is opened before the run, so perform does not block and blockingWait returns or
  // throws at once.
  intent->probe->gate.set_value();
  try {
    platform::tasks::blockingWait(performOnMainActor(intent));
    FAIL() << "expected the intent's error";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.domain(), "test.backend");
    EXPECT_EQ(e.code(), 7);
    EXPECT_EQ(e.localizedDescription(), "The backend said no.");
  }
  EXPECT_TRUE(intent->probe->startedOnMainActor);
}

}  // namespace
