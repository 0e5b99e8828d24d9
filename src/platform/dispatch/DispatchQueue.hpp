#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace platform::dispatch {

// Runs the context's handlers on the calling thread until it stops. A handler that throws must not end the
// process from a thread of its own: its error goes to `report` and the loop goes on with the next handler.
template <class Report>
void runReportingErrors(asio::io_context& context, Report report) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      report(std::current_exception());
    }
  }
}

// A serial queue with a label: jobs run one after another, in order, on the queue's own thread.
//
// Threading: jobs and handlers bound to executor() run on the queue's thread only. async(), executor(),
// isCurrent(), isStopped() and stop() may be called from any thread; stop() and the destructor never from a
// job of the queue itself.
class DispatchQueue {
 public:
  // Starts the queue's thread. Throws std::system_error when it cannot be started.
  explicit DispatchQueue(std::string label);
  // Stops the queue (stop()); jobs not yet run are destroyed.
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(std::function<void()> job);
  asio::io_context::executor_type executor() { return context_.get_executor(); }
  bool isCurrent() const { return context_.get_executor().running_in_this_thread(); }
  // Ends the queue's thread once the job it runs returns; jobs not yet run never run. Later calls do nothing.
  void stop();
  bool isStopped() const { return stopped_.load(); }

 private:
  std::string label_;
  mutable asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
  std::once_flag stopOnce_;
  std::atomic<bool> stopped_{false};
};

}  // namespace platform::dispatch
