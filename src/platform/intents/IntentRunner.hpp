#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/intents/AppIntent.hpp"
#include "platform/tasks/Tasks.hpp"

namespace platform::intents {

// The outcome of one run of an intent: its result, or the error it raised.
struct IntentOutcome {
  std::optional<IntentResult> result;
  std::exception_ptr error;

  bool succeeded() const { return !error; }
  // The error's localized description; empty after a success.
  std::string errorDescription() const;
};

// Runs the intent's perform() on the main actor and awaits it from any coroutine. While perform() awaits
// (the network, say) the main actor runs other work; perform() resumes on the main actor. Its error reaches
// the awaiting coroutine unchanged. The intent is kept alive until perform() ends.
tasks::Task<IntentResult> performOnMainActor(std::shared_ptr<AppIntent> intent);

// Starts a run from any thread (a click handler, say) and returns at once; `completion` receives the outcome
// on the main actor. The main actor's loop must be running.
void runIntent(std::shared_ptr<AppIntent> intent, std::function<void(IntentOutcome)> completion);

}  // namespace platform::intents
