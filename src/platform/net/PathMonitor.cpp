/*
 * Keeps the machine's network path up to date from netlink notifications. start() posts one job to
 * the dispatch queue that opens the netlink socket, works out the first path and begins a chain of
 * reads; each completed read works out the path again with evaluateNetworkPath() and issues the
 * next read. The monitor and every pending read share State through a shared_ptr. Its mutex guards
 * path, started, cancelled and the monitor's queue_, while the socket is touched only on the
 * queue. cancel() closes the socket on the queue, which aborts the pending read and ends the
 * chain.
 */
#include "platform/net/PathMonitor.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <set>

#include <asio/posix/stream_descriptor.hpp>

namespace platform::net {

struct PathMonitor::State {
  std::mutex mutex;
  NetworkPath path;
  bool started = false;
  std::optional<asio::posix::stream_descriptor> socket;  // used on the queue only
  // The contents are never parsed: a completed read only signals that something changed.
  std::array<char, 8192> buffer{};
  // Set once by cancel(). The start job checks it under the mutex, so a monitor cancelled before
  // that job runs never opens a socket.
  bool cancelled = false;

  // Works out the path again; keeps the previous one when that fails (out of memory).
  void refresh() noexcept {
    try {
      // Worked out outside the lock, so currentPath() callers wait only for the assignment and not
      // for getifaddrs.
      NetworkPath next = evaluateNetworkPath();
      std::lock_guard lock(mutex);
      path = std::move(next);
    } catch (...) {
    }
  }

  // Each handler captures the state by value, which keeps it alive until the handler has run.
  static void readNext(const std::shared_ptr<State>& state) {
    if (!state->socket) return;
    state->socket->async_read_some(asio::buffer(state->buffer),
                                   [state](const asio::error_code& error, std::size_t) {
                                     // operation_aborted comes from cancel() closing the socket;
                                     // the socket check covers a handler that runs after close()
                                     // has reset it.
                                     if (error == asio::error::operation_aborted || !state->socket) return;
                                     // Any link or address message (or a lost one: ENOBUFS) means the
                                     // interfaces changed: look again.
                                     state->refresh();
                                     // Any other read error ends the chain after one last refresh.
                                     // ENOBUFS means the kernel dropped messages, so reading goes
                                     // on.
                                     if (error && error != asio::error::no_buffer_space) return;
                                     readNext(state);
                                   });
  }
};

namespace {

// A netlink socket subscribed to link and address changes; -1 when the system refuses one.
int openNetlinkSocket() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

NetworkPath evaluateNetworkPath() {
  // An interface appears once per address; the set removes duplicates and sorts the names.
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  // When the list cannot be read, the default path is returned: unsatisfied, with no interfaces.
  if (getifaddrs(&list) != 0) return {};
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !entry->ifa_name) continue;
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_LOOPBACK) || !(flags & IFF_UP) || !(flags & IFF_RUNNING)) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      // An interface whose only address is link-local does not count, e.g. wlan0 with just
      // fe80::1.
      if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) continue;
    } else if (family != AF_INET) {
      continue;
    }
    names.insert(entry->ifa_name);
  }
  freeifaddrs(list);
  NetworkPath path;
  path.interfaces.assign(names.begin(), names.end());
  path.status = names.empty() ? NetworkPath::Status::unsatisfied : NetworkPath::Status::satisfied;
  return path;
}

PathMonitor::PathMonitor() : state_(std::make_shared<State>()) {}

PathMonitor::~PathMonitor() { cancel(); }

void PathMonitor::start(std::shared_ptr<dispatch::DispatchQueue> queue) {
  if (!queue) return;
  {
    std::lock_guard lock(state_->mutex);
    // A second start(), or a start() after cancel(), is ignored.
    if (state_->started || state_->cancelled) return;
    state_->started = true;
    queue_ = queue;
  }
  queue->async([state = state_, executor = queue->executor()] {
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled) return;
    }
    // Without a netlink socket the path is worked out once and never refreshed, since readNext
    // returns at once.
    if (const int fd = openNetlinkSocket(); fd >= 0) state->socket.emplace(executor, fd);
    state->refresh();
    State::readNext(state);
  });
}

void PathMonitor::cancel() {
  std::shared_ptr<dispatch::DispatchQueue> queue;
  {
    std::lock_guard lock(state_->mutex);
    // Only the first call does anything, so the destructor's call after an explicit cancel()
    // returns at once.
    if (state_->cancelled) return;
    state_->cancelled = true;
    queue = queue_;
  }
  // A monitor that was never started has no socket to close.
  if (!queue) return;
  auto close = [state = state_] {
    if (state->socket) {
      asio::error_code ignored;
      state->socket->close(ignored);
      state->socket.reset();
    }
  };
  // A stopped queue runs no more jobs: nothing else touches the socket then.
  if (queue->isCurrent() || queue->isStopped()) {
    close();
    return;
  }
  // done is captured by reference: the wait below keeps this frame alive until the job has set its
  // value.
  std::promise<void> done;
  queue->async([&done, close] {
    close();
    done.set_value();
  });
  done.get_future().wait();
}

NetworkPath PathMonitor::currentPath() const {
  std::lock_guard lock(state_->mutex);
  return state_->path;
}

std::shared_ptr<dispatch::DispatchQueue> PathMonitor::queue() const {
  std::lock_guard lock(state_->mutex);
  return queue_;
}

}  // namespace platform::net
