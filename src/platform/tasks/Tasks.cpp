#include "platform/tasks/Tasks.hpp"

#include <algorithm>

namespace platform::tasks {

asio::thread_pool& sharedPool() {
  static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

MainActor& MainActor::shared() {
  static MainActor actor;
  return actor;
}

void MainActor::run() {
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
  context_.stop();
  if (background_.joinable()) background_.join();
}

}  // namespace platform::tasks
