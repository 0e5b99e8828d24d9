#pragma once

#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace platform::tasks {

// An asynchronous operation: a C++20 coroutine that the task runtime resumes on an executor.
template <class T = void>
using Task = asio::awaitable<T>;

// The runtime's shared pool: unstructured tasks and non-isolated async code run here.
asio::thread_pool& sharedPool();

// The main actor: an executor bound to the one thread that runs the host's event loop.
class MainActor {
 public:
  static MainActor& shared();

  asio::io_context::executor_type executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }
  // True on the thread that runs the loop.
  bool isCurrent() const { return context_.get_executor().running_in_this_thread(); }

  // Runs the loop on the calling thread until stop(); the calling thread becomes the main actor's.
  void run();
  void stop();
  // Runs the loop on a thread of its own (tests and tools without a host); joined by stopBackground().
  void runInBackground();
  void stopBackground();

 private:
  MainActor() = default;
  mutable asio::io_context context_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread background_;
};

// Starts an unstructured task on the shared pool: no actor, no handle kept, nothing cancels it.
template <class F>
void detached(F&& makeTask) {
  asio::co_spawn(sharedPool(), std::forward<F>(makeTask), asio::detached);
}

// Runs a task on the main actor and awaits its result from any coroutine.
template <class T>
Task<T> onMainActor(Task<T> task) {
  co_return co_await asio::co_spawn(MainActor::shared().executor(), std::move(task), asio::use_awaitable);
}

// Starts a task on an executor and blocks the calling thread until it ends; its error is rethrown.
// For program entry points and tests only, never from inside a task.
template <class T, class Executor>
T blockingWait(Executor executor, Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr error, auto... value) {
    if (error)
      promise.set_exception(error);
    else if constexpr (sizeof...(value) == 0)
      promise.set_value();
    else
      promise.set_value(std::move(value)...);
  });
  return future.get();
}

template <class T>
T blockingWait(Task<T> task) {
  return blockingWait(sharedPool().get_executor(), std::move(task));
}

}  // namespace platform::tasks
