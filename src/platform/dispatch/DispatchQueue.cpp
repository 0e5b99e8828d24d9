/*
 * Implements the serial queue. The constructor starts one thread that runs the io_context, and the
 * work guard keeps that run from returning while no job is queued. async() posts jobs to the
 * context, and stop() runs once to drop the guard, stop the context and join the thread.
 */
#include "platform/dispatch/DispatchQueue.hpp"

#include <pthread.h>

#include <asio/post.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"
#include "platform/log/Logger.hpp"

namespace platform::dispatch {
namespace {

// The function is noexcept, so a throw from logging would end the process; it is caught and
// dropped instead.
void reportJobError(const std::string& label, std::exception_ptr error) noexcept {
  try {
    static const NoDestructor<log::Logger> logger("platform", "DispatchQueue");
    LOG_ERROR(*logger, "A job of the queue %{public}s ended with an error: %{public}s", label,
              localizedDescription(error));
  } catch (...) {
  }
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label)
    : label_(std::move(label)), guard_(context_.get_executor()), thread_([this] {
        // Thread names are limited to 15 characters.
        pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
        runReportingErrors(context_, [this](std::exception_ptr error) { reportJobError(label_, error); });
      }) {}

DispatchQueue::~DispatchQueue() {
  stop();
}

void DispatchQueue::stop() {
  std::call_once(stopOnce_, [this] {
    stopped_.store(true);
    guard_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
  });
}

void DispatchQueue::async(std::function<void()> job) {
  asio::post(context_, std::move(job));
}

}  // namespace platform::dispatch
