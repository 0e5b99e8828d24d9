#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/Process.hpp"

namespace httplib {
class Server;
}

namespace lumora::test {

// A CA and a server certificate signed by it, made with libcrypto once per process and written to a temporary
// directory. The server certificate names localhost, 127.0.0.1, ::1, backend.lumora.test and *.lumora.test.
struct TlsFiles {
  std::filesystem::path caFile;    // trust this one (LUMORA_CA_FILE)
  std::filesystem::path certFile;  // the server's certificate
  std::filesystem::path keyFile;   // the server's private key
};
const TlsFiles& testTls();

// A gate that held answers wait on until the test opens it.
class Gate {
 public:
  void open();
  // Waits until opened; false after the time limit.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line: raw path and query
  std::string path;    // the raw path, percent-encoding kept
  std::string query;   // without "?", empty when none
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first value of a header by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
  // The header names, lower case and sorted.
  std::vector<std::string> headerNames() const;
};

// The scripted answer to one method and path.
struct Reply {
  Reply(int status_ = 200, std::string body_ = {}, std::string contentType_ = "application/json",
        std::vector<std::pair<std::string, std::string>> headers_ = {}, std::shared_ptr<Gate> hold_ = nullptr)
      : status(status_),
        body(std::move(body_)),
        contentType(std::move(contentType_)),
        headers(std::move(headers_)),
        hold(std::move(hold_)) {}

  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<Gate> hold;  // when set, the answer waits until the gate opens (at most 30 s)
};

// A backend on 127.0.0.1 with a port of its own, HTTP or HTTPS (with testTls()), on cpp-httplib. It records
// every request and answers each method and raw path with its scripted reply; anything else gets 404.
// Answers close their connection unless keepAlive is set (idle kept-alive connections make stopping the
// server wait up to a second).
class LoopbackBackend {
 public:
  enum class Scheme { http, https };

  explicit LoopbackBackend(Scheme scheme = Scheme::http, bool keepAlive = false);
  ~LoopbackBackend();
  LoopbackBackend(const LoopbackBackend&) = delete;
  LoopbackBackend& operator=(const LoopbackBackend&) = delete;

  int port() const { return port_; }
  Scheme scheme() const { return scheme_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string baseURL() const;
  // A connect-to entry that sends requests for host:hostPort here ("host:hostPort:127.0.0.1:<port>").
  std::string connectTo(std::string_view host, int hostPort) const;
  // The environment of a widget process that reaches this backend as <scheme>://backend.lumora.test (trusting
  // the test CA over HTTPS), keeps its preferences under configHome and finds no display.
  EnvChanges widgetEnvironment(const std::filesystem::path& configHome) const;

  // Answers `method` on exactly `path` (raw, as on the request line, without the query).
  void on(std::string method, std::string path, Reply reply);

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests have arrived (recorded before their answer is sent).
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clearRequests();

 private:
  Scheme scheme_;
  bool keepAlive_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::map<std::pair<std::string, std::string>, Reply> replies_;
};

// A plain TCP listener on 127.0.0.1 that answers each connection with fixed bytes and keeps the exact bytes of
// each request it read (the head up to the blank line and a body of Content-Length bytes).
class RawCaptureServer {
 public:
  explicit RawCaptureServer(std::string answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n"
                                                 "Connection: close\r\n\r\n");
  ~RawCaptureServer();
  RawCaptureServer(const RawCaptureServer&) = delete;
  RawCaptureServer& operator=(const RawCaptureServer&) = delete;

  int port() const { return port_; }
  // The bytes of the next request not yet taken; none after the time limit.
  std::optional<std::string> takeRequest(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void serve();
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> captured_;
  bool stopping_ = false;
};

// A TCP port on 127.0.0.1 with nothing listening on it (bound, then closed).
int closedLoopbackPort();

}  // namespace lumora::test
