#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Data.hpp"
#include "platform/net/Limits.hpp"
#include "platform/net/URL.hpp"
#include "platform/net/URLError.hpp"
#include "platform/tasks/Tasks.hpp"

namespace platform::net {

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string method = "GET";
  URL url;
  // Sent as given, in this order; the session adds only Host, Content-Length, Accept-Encoding and, when the
  // request names no Accept, "Accept: */*".
  std::vector<HttpHeader> headers = {};
  std::optional<Data> body = {};  // not sent with GET or HEAD
  // Idle time-out: the request fails when no byte moves in either direction for this long (while connecting,
  // too).
  std::chrono::seconds timeout = limits::idleTimeout;
  // The request fails when it has not ended this long after it started.
  std::chrono::seconds deadline = limits::deadline;
  // The largest answer body kept, after content decoding; a larger one (or a larger declared Content-Length)
  // fails the request.
  std::size_t maxBodySize = limits::backendAnswer;
  // The request carries a secret (a key in its headers): it follows redirects only within its own origin
  // (scheme, host and port), so neither the headers nor the body ever reach another server.
  bool sameOriginRedirectsOnly = false;
};

struct HttpResponse {
  long statusCode = 0;
  // The headers of the final answer (after redirects), names as the server wrote them.
  std::vector<HttpHeader> headers;
  // The body, decompressed.
  Data body;
  // The URL that answered, after redirects.
  std::string url;

  // The first value of a header, by case-insensitive name.
  std::optional<std::string> value(std::string_view name) const;
};

// The process's HTTP client on libcurl: one curl multi handle driven by a thread of its own, so any number of
// requests run at once and none waits for another. Redirects are followed (at most 10, never from https to
// http, only to http or https URLs), compressed answers accepted, TLS verified against the system's trust
// store (plus LUMORA_CA_FILE). A request that yields no HTTP answer, or one past the request's limits, raises
// URLError; any HTTP status is an answer.
//
// Threading: the session's own thread drives every transfer and runs the curl callbacks; a request's awaiting
// coroutine resumes on its own executor. data() and stop() may be called from any thread.
class HttpSession {
 public:
  // The current runtime's session (platform/runtime/Runtime.hpp).
  static HttpSession& shared();

  // Starts the session's thread. Throws std::system_error when it cannot be started.
  HttpSession();
  // Stops the session's thread; requests still running are dropped without completing, and the tasks awaiting
  // them are destroyed.
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends the request; the awaiting coroutine resumes on its own executor.
  tasks::Task<HttpResponse> data(HttpRequest request);
  // A plain GET of the URL.
  tasks::Task<HttpResponse> data(URL url);

  // Stops taking requests and joins the session's thread; requests still running stay unanswered until the
  // session is destroyed. Later calls do nothing.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net
