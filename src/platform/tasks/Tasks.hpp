#pragma once

// Tasks and the executors they run on. The executors themselves belong to the process's runtime
// (platform/runtime/Runtime.hpp), which makes them, and stops and joins their threads on the way out.
//
// Threading: MainActor is driven by one thread (the host's, or a background thread of its own in tests and
// tools); executor(), context(), isCurrent() and stop() may be called from any thread, run(),
// runInBackground() and stopBackground() from the thread that owns the loop's lifetime (never from the loop
// itself). Everything else here may be called from any thread.

#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace platform {
class Runtime;
}  // namespace platform

namespace platform::tasks {

// An asynchronous operation: a C++20 coroutine that the task runtime resumes on an executor.
template <class T = void>
using Task = asio::awaitable<T>;

// The runtime's shared pool: unstructured tasks and non-isolated async code run here, on the pool's threads.
asio::io_context& sharedPool();

// An io_context whose queued handlers can be destroyed before the context itself goes, so that the runtime
// can drop the handlers of all its executors while every executor they refer to still exists.
class OwnedContext : public asio::io_context {
 public:
  using asio::execution_context::shutdown;
  using asio::io_context::io_context;
};

// The main actor: an executor bound to the one thread that runs the host's event loop.
class MainActor {
 public:
  // The current runtime's main actor.
  static MainActor& shared();
  ~MainActor();
  MainActor(const MainActor&) = delete;
  MainActor& operator=(const MainActor&) = delete;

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
  friend class platform::Runtime;
  MainActor() = default;
  mutable OwnedContext context_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread background_;
};

// Logs the error a detached task ended with, at error level with the error's text.
void reportDetachedError(std::exception_ptr error) noexcept;

// Starts an unstructured task on the shared pool: no actor, no handle kept, nothing cancels it. An error it
// ends with is logged (reportDetachedError), never dropped silently.
template <class F>
void detached(F&& makeTask) {
  asio::co_spawn(sharedPool(), std::forward<F>(makeTask), [](std::exception_ptr error, auto&&...) {
    if (error) reportDetachedError(error);
  });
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
