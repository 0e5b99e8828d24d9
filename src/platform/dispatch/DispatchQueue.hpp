#pragma once

#include <functional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace platform::dispatch {

// A serial queue with a label: jobs run one after another, in order, on the queue's own thread.
class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(std::function<void()> job);
  asio::io_context::executor_type executor() { return context_.get_executor(); }
  bool isCurrent() const { return context_.get_executor().running_in_this_thread(); }

 private:
  std::string label_;
  mutable asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace platform::dispatch
