#pragma once

// The process's runtime: the one owner of the shared services that run on threads of their own.
//
// It owns, in this order of making:
//   - the shared task pool (tasks::sharedPool()),
//   - the main actor (tasks::MainActor::shared()),
//   - the HTTP session: curl's multi handle and its thread (net::HttpSession::shared()),
//   - the network monitor's dispatch queue, made at first use (networkMonitorQueue()).
// The network settings (net::NetworkSettings::current()) are process-wide state that outlives every runtime.
//
// shutdown() ends them in this order: the main actor's loop stops (a background loop is joined); the pool
// stops taking work and its threads are joined once their running handlers return; the HTTP session stops and
// its thread is joined (transfers still in flight end unanswered); the network monitor's queue stops and its
// thread is joined. Only then are the handlers still queued on the executors destroyed, while every executor
// they refer to still exists, and the services freed.
//
// widgetMain makes one at its start and ends it before it returns; it is then the current runtime. Tests and
// tools may make their own the same way. Without any, current() makes a default runtime at first use, which
// is shut down (not destroyed) when the process exits.
//
// Threading: make, shut down and destroy a runtime on one thread, never on one of its own. current() and the
// accessors may be called from any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/tasks/Tasks.hpp"

namespace platform {

template <class>
class NoDestructor;

struct RuntimeOptions {
  // The shared pool's threads.
  unsigned poolThreads = defaultPoolThreads();

  // Two, or one per processor when there are more.
  static unsigned defaultPoolThreads();
};

class Runtime {
 public:
  // Makes the services and starts their threads; becomes the current runtime unless another one is.
  // Throws std::system_error when a thread cannot be started.
  explicit Runtime(RuntimeOptions options = {});
  // Shuts down (see shutdown()) and frees the services.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime made last that still lives (runtimes end in the reverse order of their making), or the
  // default runtime.
  static Runtime& current();

  asio::io_context& pool();
  tasks::MainActor& mainActor();
  net::HttpSession& httpSession();
  // Made at first use. Throws std::system_error when its thread cannot be started.
  std::shared_ptr<dispatch::DispatchQueue> networkMonitorQueue();

  // Stops taking work and joins every thread, in the order above. Later calls do nothing.
  void shutdown();

 private:
  template <class>
  friend class NoDestructor;
  struct DefaultTag {};
  Runtime(RuntimeOptions options, DefaultTag);

  void stopPool() noexcept;

  std::unique_ptr<tasks::OwnedContext> pool_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> poolGuard_;
  std::vector<std::thread> poolThreads_;
  std::unique_ptr<tasks::MainActor> mainActor_;
  std::unique_ptr<net::HttpSession> session_;
  std::mutex monitorMutex_;
  std::shared_ptr<dispatch::DispatchQueue> monitorQueue_;
  std::once_flag shutdownOnce_;
  Runtime* previous_ = nullptr;
  bool installed_ = false;
};

}  // namespace platform
