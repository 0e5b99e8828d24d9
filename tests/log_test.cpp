/*
 * Tests log rendering and Logger level filtering. ScopedCapture installs a capturing sink with a
 * given minimum level for the test's scope. render fills printf-style placeholders from Arg values
 * and hides a plain %s as <private> unless private values are shown; %{public} and %{bool} change
 * that. The last test checks that a function-local static Logger is built once when 16 threads
 * first reach it together.
 */
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/Logger.hpp"

using platform::log::Arg;
using platform::log::Level;
using platform::log::Logger;
using platform::log::render;
using platform::log::ScopedCapture;

TEST(LogRender, PrivacyAndPlaceholders) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    bool showPrivate;
    const char* expected;
  };
  // Integers print in full whatever the privacy flag; only plain %s strings are hidden. %% prints
  // one percent sign and uses no argument.
  const std::vector<Case> cases = {
      {"Loaded %s, size: %ld bytes", {"a.jpg", 42}, false, "Loaded <private>, size: 42 bytes"},
      {"Loaded %s, size: %ld bytes", {"a.jpg", 42}, true, "Loaded a.jpg, size: 42 bytes"},
      {"ID %lld", {-9223372036854775807LL - 1}, false, "ID -9223372036854775808"},
      {"isPreview: %{bool}d", {true}, false, "isPreview: true"},
      {"isPreview: %{bool}d", {false}, false, "isPreview: false"},
      {"%{public}s and %s", {"shown", "hidden"}, false, "shown and <private>"},
      {"100%% done", {}, false, "100% done"},
      {"empty text: %s.", {""}, true, "empty text: ."},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.format, c.args, c.showPrivate), c.expected) << c.format;
}

TEST(Logger, ArgumentsAreFormedOnlyWhenTheLevelIsEnabled) {
  ScopedCapture capture(Level::info);
  const Logger logger("sub", "Cat");
  int evaluations = 0;
  // Counting evaluations shows the macro skips evaluating its arguments when the level is off, not
  // just the output.
  auto expensive = [&] {
    ++evaluations;
    return std::string("text");
  };
  LOG_DEBUG(logger, "debug %s", expensive());
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(capture.sink().records().empty());

  LOG_INFO(logger, "info %s", expensive());
  EXPECT_EQ(evaluations, 1);
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::info);
  EXPECT_EQ(records[0].subsystem, "sub");
  EXPECT_EQ(records[0].category, "Cat");
  EXPECT_EQ(records[0].format, "info %s");
  EXPECT_EQ(records[0].args.at(0).text(), "text");
  // The record keeps both the raw args and the rendered message, and the message hides the string
  // under this capture.
  EXPECT_EQ(records[0].message, "info <private>");
}

TEST(Logger, LevelsFilterBelowTheMinimum) {
  ScopedCapture capture(Level::error);
  const Logger logger("sub", "Cat");
  EXPECT_FALSE(logger.isEnabled(Level::debug));
  EXPECT_FALSE(logger.isEnabled(Level::info));
  EXPECT_TRUE(logger.isEnabled(Level::error));
  LOG_INFO(logger, "hidden");
  LOG_ERROR(logger, "shown");
  EXPECT_EQ(capture.sink().formats(), std::vector<std::string>{"shown"});
}

namespace {
std::atomic<int> constructions{0};
const Logger& componentLogger() {
  // Initialising a function-local static is thread-safe in C++11 and later; constructions counts
  // how many times the initialiser ran.
  static const Logger logger = [] {
    constructions.fetch_add(1);
    return Logger("sub", "Component");
  }();
  return logger;
}
}  // namespace

TEST(Logger, ComponentLoggerIsCreatedOnceUnderConcurrentFirstUse) {
  ScopedCapture capture(Level::info);
  constexpr int kThreads = 16;
  // The barrier releases all threads together so their first calls to componentLogger race.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  std::vector<const Logger*> seen(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &componentLogger();
      LOG_INFO(*seen[i], "line %ld", i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(constructions.load(), 1);
  for (const Logger* l : seen) EXPECT_EQ(l, seen[0]);
  // Counts only the records in category Component, one per thread.
  EXPECT_EQ(capture.sink().records("Component").size(), static_cast<std::size_t>(kThreads));
}
