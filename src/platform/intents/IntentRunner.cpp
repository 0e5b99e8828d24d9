/*
 * Runs app intents on the main actor's executor. Both entry points wrap perform() in a coroutine
 * that holds the intent's shared_ptr. One of them is awaited from another coroutine; the other
 * spawns the work and hands the outcome to a callback.
 */
#include "platform/intents/IntentRunner.hpp"

#include <asio/bind_executor.hpp>

#include "platform/foundation/Error.hpp"
#include <asio/co_spawn.hpp>

namespace platform::intents {
namespace {

// Owns the intent for as long as its perform() runs.
tasks::Task<IntentResult> performHolding(std::shared_ptr<AppIntent> intent) {
  co_return co_await intent->perform();
}

}  // namespace

std::string IntentOutcome::errorDescription() const {
  return error ? platform::localizedDescription(error) : std::string();
}

tasks::Task<IntentResult> performOnMainActor(std::shared_ptr<AppIntent> intent) {
  co_return co_await tasks::onMainActor(performHolding(std::move(intent)));
}

void runIntent(std::shared_ptr<AppIntent> intent, std::function<void(IntentOutcome)> completion) {
  auto& mainActor = tasks::MainActor::shared();
  asio::co_spawn(
      mainActor.executor(), performHolding(std::move(intent)),
      asio::bind_executor(mainActor.executor(), [completion = std::move(completion)](std::exception_ptr error,
                                                                                     IntentResult result) {
        // Exactly one of result and error is set, so succeeded() is true exactly when perform()
        // did not throw.
        completion(error ? IntentOutcome{std::nullopt, error} : IntentOutcome{result, nullptr});
      }));
}

}  // namespace platform::intents
