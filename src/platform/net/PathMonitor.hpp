#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"

namespace platform::net {

// What the machine's network looks like: satisfied when some interface other than loopback is up and running
// with an IPv4 address or a non-link-local IPv6 address.
struct NetworkPath {
  enum class Status { unsatisfied, satisfied };
  Status status = Status::unsatisfied;
  std::vector<std::string> interfaces;  // the interfaces that satisfy it, in name order

  friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

// Watches the machine's links and addresses (a netlink socket on RTMGRP_LINK and the IPv4 and IPv6 address
// groups) on a dispatch queue: every notification is read on the queue, which then works out the current
// path.
//
// Threading: the socket is read and the path worked out on the queue it was started on. start(), cancel(),
// currentPath() and queue() may be called from any thread; cancel() (and so the destructor) waits for the
// queue unless called on it, and must not run while another thread stops that queue.
class PathMonitor {
 public:
  PathMonitor();
  // Cancels the monitor if it is still running.
  ~PathMonitor();
  PathMonitor(const PathMonitor&) = delete;
  PathMonitor& operator=(const PathMonitor&) = delete;

  // Starts watching on the queue; the first path is worked out there at once. Starting twice does nothing.
  void start(std::shared_ptr<dispatch::DispatchQueue> queue);
  // Stops watching; the socket is closed on the queue.
  void cancel();

  // The latest path worked out on the queue (unsatisfied before the first).
  NetworkPath currentPath() const;
  // The queue it was started on, or none.
  std::shared_ptr<dispatch::DispatchQueue> queue() const;

 private:
  struct State;
  // The monitor owns the queue; the state, which the queue's pending reads hold, does not.
  std::shared_ptr<State> state_;
  std::shared_ptr<dispatch::DispatchQueue> queue_;
};

// The path as the interfaces stand now.
NetworkPath evaluateNetworkPath();

}  // namespace platform::net
