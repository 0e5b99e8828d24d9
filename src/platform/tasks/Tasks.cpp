/*
 * Drives the main actor's loop on the caller's thread or a background thread, and logs the errors
 * that detached tasks end with.
 */
#include "platform/tasks/Tasks.hpp"

#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"
#include "platform/log/Logger.hpp"

namespace platform::tasks {

MainActor::~MainActor() {
  // Joins a background loop, so no thread is left running on the context.
  stopBackground();
}

void MainActor::run() {
  // The guard keeps run() going when the queue empties. restart() is needed because a stopped
  // context's run() would otherwise return at once.
  guard_.emplace(context_.get_executor());
  context_.restart();
  context_.run();
}

void MainActor::stop() {
  guard_.reset();
  context_.stop();
}

void MainActor::runInBackground() {
  guard_.emplace(context_.get_executor());
  context_.restart();
  background_ = std::thread([this] { context_.run(); });
}

void MainActor::stopBackground() {
  guard_.reset();
  // Handlers still queued stay queued until the context shuts down.
  context_.stop();
  if (background_.joinable()) background_.join();
}

void reportDetachedError(std::exception_ptr error) noexcept {
  try {
    static const NoDestructor<log::Logger> logger("platform", "Tasks");
    LOG_ERROR(*logger, "A detached task ended with an error: %{public}s", localizedDescription(error));
  } catch (...) {
    // Out of memory while logging: nothing else can report it.
  }
}

}  // namespace platform::tasks
