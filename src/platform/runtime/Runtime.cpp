#include "platform/runtime/Runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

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

// The pool, with its queued handlers destroyable before the pool itself goes.
class Runtime::Pool : public asio::thread_pool {
 public:
  using asio::execution_context::shutdown;
  using asio::thread_pool::thread_pool;
};

unsigned RuntimeOptions::defaultPoolThreads() {
  return std::max(2u, std::thread::hardware_concurrency());
}

Runtime::Runtime(RuntimeOptions options, DefaultTag)
    : pool_(std::make_unique<Pool>(std::max(1u, options.poolThreads))),
      mainActor_(new tasks::MainActor()),
      session_(std::make_unique<net::HttpSession>()) {}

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
  if (monitorQueue_) monitorQueue_.reset();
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
  // after curl's global initialisation has registered OpenSSL's clean-up, so it is shut down before that
  // runs.
  static Runtime* const fallback = [] {
    static NoDestructor<Runtime> instance(RuntimeOptions{}, DefaultTag{});
    std::atexit([] { fallback->shutdown(); });
    return instance.get();
  }();
  return *fallback;
}

asio::thread_pool& Runtime::pool() {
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

void Runtime::shutdown() {
  std::call_once(shutdownOnce_, [this] {
    mainActor_->stopBackground();
    pool_->stop();
    pool_->join();
    session_->stop();
    std::lock_guard lock(monitorMutex_);
    if (monitorQueue_) monitorQueue_->stop();
  });
}

namespace tasks {

asio::thread_pool& sharedPool() {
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
