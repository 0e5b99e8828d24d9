#include "platform/dispatch/DispatchQueue.hpp"

#include <pthread.h>

#include <asio/post.hpp>

namespace platform::dispatch {

DispatchQueue::DispatchQueue(std::string label)
    : label_(std::move(label)), guard_(context_.get_executor()), thread_([this] {
        // Thread names are limited to 15 characters.
        pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
        context_.run();
      }) {}

DispatchQueue::~DispatchQueue() {
  guard_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

void DispatchQueue::async(std::function<void()> job) { asio::post(context_, std::move(job)); }

}  // namespace platform::dispatch
