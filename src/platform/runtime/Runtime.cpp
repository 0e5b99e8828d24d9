#include "platform/runtime/Runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/foundation/NoDestructor.hpp"

namespace platform {
namespace {

// The runtime made last that still lives; guarded by installMutex().
Runtime* installedRuntime = nullptr;

std::mutex& installMutex() {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}

}  // namespace

unsigned RuntimeOptions::defaultPoolThreads() {
  return std::max(2u, std::thread::hardware_concurrency());
}

Runtime::Runtime(RuntimeOptions options, DefaultTag)
    : pool_(std::make_unique<tasks::OwnedContext>()), mainActor_(new tasks::MainActor()) {
  // The pool's threads are started one by one, so that when the system refuses one (a thread limit) those
  // already running are stopped and joined before the error goes up, instead of waiting for work forever.
  poolGuard_.emplace(pool_->get_executor());
  try {
    const unsigned count = std::max(1u, options.poolThreads);
    for (unsigned i = 0; i < count; ++i)
      poolThreads_.emplace_back([context = pool_.get()] {
        pthread_setname_np(pthread_self(), "TaskPool");
        // Tasks hand their errors to their completions; a handler that throws is logged.
        dispatch::runReportingErrors(*context, tasks::reportDetachedError);
      });
    session_ = std::make_unique<net::HttpSession>();
  } catch (const std::system_error& error) {
    stopPool();
    throw std::system_error(error.code(), "cannot start the runtime's threads");
  } catch (...) {
    stopPool();
    throw;
  }
}

Runtime::Runtime(RuntimeOptions options) : Runtime(options, DefaultTag{}) {
  std::lock_guard lock(installMutex());
  previous_ = installedRuntime;
  installedRuntime = this;
  installed_ = true;
}

Runtime::~Runtime() {
  shutdown();
  if (installed_) {
    std::lock_guard lock(installMutex());
    if (installedRuntime == this) installedRuntime = previous_;
  }
  // Handlers still queued hold coroutine frames and work on each other's executors: destroy them all while
  // every executor exists, then free the services. The HTTP session's transfers hold such handlers as well.
  session_.reset();
  monitorQueue_.reset();
  pool_->shutdown();
  mainActor_->context_.shutdown();
  mainActor_.reset();
  pool_.reset();
}

Runtime& Runtime::current() {
  {
    std::lock_guard lock(installMutex());
    if (installedRuntime) return *installedRuntime;
  }
  // Never destroyed: at exit only its threads are ended, since static objects may still be in use then. Made
  // before its at-exit handler is registered, and so after curl's global initialisation registered OpenSSL's
  // clean-up: the handler runs first.
  static Runtime* const fallback = [] {
    static NoDestructor<Runtime> instance(RuntimeOptions{}, DefaultTag{});
    std::atexit([] { fallback->shutdown(); });
    return instance.get();
  }();
  return *fallback;
}

asio::io_context& Runtime::pool() {
  return *pool_;
}
tasks::MainActor& Runtime::mainActor() {
  return *mainActor_;
}
net::HttpSession& Runtime::httpSession() {
  return *session_;
}

std::shared_ptr<dispatch::DispatchQueue> Runtime::networkMonitorQueue() {
  std::lock_guard lock(monitorMutex_);
  if (!monitorQueue_) monitorQueue_ = std::make_shared<dispatch::DispatchQueue>("NetworkMonitor");
  return monitorQueue_;
}

void Runtime::stopPool() noexcept {
  poolGuard_.reset();
  pool_->stop();
  for (auto& thread : poolThreads_)
    if (thread.joinable()) thread.join();
}

void Runtime::shutdown() {
  std::call_once(shutdownOnce_, [this] {
    mainActor_->stopBackground();
    stopPool();
    session_->stop();
    std::lock_guard lock(monitorMutex_);
    if (monitorQueue_) monitorQueue_->stop();
  });
}

namespace tasks {

asio::io_context& sharedPool() {
  return Runtime::current().pool();
}
MainActor& MainActor::shared() {
  return Runtime::current().mainActor();
}

}  // namespace tasks

namespace net {

HttpSession& HttpSession::shared() {
  return Runtime::current().httpSession();
}

}  // namespace net

}  // namespace platform
