/*
 * Tests the HTTP session against servers on the loopback interface. It covers body-size limits,
 * the idle time-out and overall deadline, redirect rules for keyed and unkeyed requests, request
 * paths sent as built, and over-long URLs. ScriptedServer reads one whole request per connection
 * on its own thread and then runs a script that writes raw response bytes, so each case controls
 * exactly what the client receives. failureOf runs a request to completion and turns a URLError
 * into a value. Two tests point test host names at loopback servers through NetworkSettings and
 * reset them when done.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/SupabaseClient.hpp"
#include "platform/backend/Client.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/NetworkSettings.hpp"
#include "support/LoopbackBackend.hpp"

namespace {

using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::HttpSession;
using platform::net::URLError;
using platform::tasks::blockingWait;
using namespace std::chrono_literals;

// A listener on 127.0.0.1 that reads each request's head (and a body of its Content-Length) and hands the
// connection to a script, which writes what it likes until it returns or the peer goes away. Connections are
// served one after another.
class ScriptedServer {
 public:
  using Script = std::function<void(ScriptedServer&, int fd)>;

  // The port stays zero in the value-initialised address, so the kernel picks a free one and
  // getsockname reads it back. The serving thread starts last, after listener_ and port_ are set.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0)
      throw std::runtime_error("cannot listen");
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stopping_ is set first so a script that is pausing returns soon. shutdown makes the blocked
  // accept fail so serve returns. The listener is closed only after the join, so serve never uses
  // a closed descriptor.
  ~ScriptedServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool stopping() const { return stopping_; }
  // Writes all bytes; false when the peer is gone.
  static bool send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // Loops over partial writes. MSG_NOSIGNAL turns a write to a closed peer into an error
      // return instead of SIGPIPE.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits about `pause` unless the server is stopping; false when it is.
  bool pause(std::chrono::milliseconds pause) const {
    // Sleeps in 10 ms steps so a stopping server ends the pause within about one step.
    for (auto waited = 0ms; waited < pause && !stopping_; waited += 10ms) std::this_thread::sleep_for(10ms);
    return !stopping_;
  }

 private:
  // Connections are handled one at a time: the next is accepted only after the script returns and
  // the socket is closed.
  void serve() {
    while (!stopping_) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[4096];
      std::size_t headEnd = std::string::npos;
      std::size_t bodyLength = 0;
      while (true) {
        // Stops once the head, its 4-byte blank-line end, and the declared body are all in. For
        // example, with the blank line at index 100 and Content-Length 2, reading stops at 106
        // bytes.
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + bodyLength) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // On a closed or failed read the loop ends, but the script still runs; its sends then
        // fail.
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        // Looks for the end of the head only until it is found. Only a header spelled exactly
        // "Content-Length: " before the blank line sets the body length, and 16 is that prefix's
        // length.
        if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
          const auto at = request.find("Content-Length: ");
          if (at != std::string::npos && at < headEnd) bodyLength = std::stoul(request.substr(at + 16));
        }
      }
      // The script gets the socket only after the request is fully read, so the client has
      // finished writing before any answer arrives.
      script_(*this, fd);
      close(fd);
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test thread while serve and the scripts read it
  // on the server thread.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Sends fixed bytes and closes.
ScriptedServer::Script answer(std::string bytes) {
  // The bytes are moved into the closure, so the script owns its copy for the server's whole life.
  return [bytes = std::move(bytes)](ScriptedServer&, int fd) { ScriptedServer::send(fd, bytes); };
}

HttpRequest get(const std::string& url) {
  return HttpRequest{.url = *platform::net::URL::parse(url)};
}

// The URLError a request ends in, or none when it succeeded.
std::optional<URLError> failureOf(HttpRequest request, HttpResponse* response = nullptr) {
  try {
    // Blocks the calling thread until the request ends. An exception other than URLError is not
    // caught here and leaves the test.
    HttpResponse answer = blockingWait(HttpSession::shared().data(std::move(request)));
    if (response) *response = std::move(answer);
    return std::nullopt;
  } catch (const URLError& e) {
    return e;
  }
}

// The explicit length is needed because the bytes contain NULs; built from the literal alone, the
// string would stop at the first zero byte.
const std::string kGzipOfZeros(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\xf5\x4f\x6d\x0d\x0f\xa0\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x57\x03\x7d\x95\x11\xd4\xa0\x86"
    "\x01\x00",
    132);  // 100000 zero bytes
const std::string kGzipOfHello(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x28\xcf\x2f\xca\x49\x01\x00\x3a\x72"
    "\xab\xff\x0c\x00\x00\x00",
    32);  // "hello, world"

}  // namespace

// The body limit counts the bytes as delivered (after content decoding); a declared length over it fails
// before the body is read; a failure inside curl's callbacks ends the request as an error.
TEST(HttpLimits, BodiesPastTheLimitFail) {
  constexpr std::size_t kLimit = 1000;
  // Connection: close lets the until-close case end its body by closing the socket.
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  struct Case {
    const char* label;
    std::string answer;
    std::size_t limit = kLimit;
    std::optional<URLError::Code> failure;  // none: succeeds with `body`
    std::string body = {};
  };
  // A body of exactly 1000 bytes succeeds. 1001 bytes fail whether the length is declared, read
  // until close, or sent in chunks (0x3e8 is 1000, then one more byte). The far-over and
  // past-64-bit cases send no body, so the failure must come from the header alone. The gzip cases
  // count the decoded size, not the size on the wire.
  const std::vector<Case> cases = {
      {"declared, at the limit", head + "Content-Length: 1000\r\n\r\n" + std::string(kLimit, 'x'), kLimit,
       std::nullopt, std::string(kLimit, 'x')},
      {"declared, one over", head + "Content-Length: 1001\r\n\r\n" + std::string(kLimit + 1, 'x'), kLimit,
       URLError::dataLengthExceedsMaximum},
      {"declared far over, nothing sent", head + "Content-Length: 2000000000000\r\n\r\n", kLimit,
       URLError::dataLengthExceedsMaximum},
      {"declared past 64 bits", head + "Content-Length: 99999999999999999999999\r\n\r\n", kLimit,
       URLError::dataLengthExceedsMaximum},
      {"until close, one over", head + "\r\n" + std::string(kLimit + 1, 'x'), kLimit,
       URLError::dataLengthExceedsMaximum},
      {"chunked, one over",
       head + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(kLimit, 'x') +
           "\r\n1\r\nx\r\n0\r\n\r\n",
       kLimit, URLError::dataLengthExceedsMaximum},
      {"gzip, small on the wire, large decoded",
       head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(kGzipOfZeros.size()) +
           "\r\n\r\n" + kGzipOfZeros,
       kLimit, URLError::dataLengthExceedsMaximum},
      {"gzip within the limit",
       head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(kGzipOfHello.size()) +
           "\r\n\r\n" + kGzipOfHello,
       kLimit, std::nullopt, "hello, world"},
      // No buffer of that size can be had: the error thrown in curl's header callback ends the request.
      {"unreservable length", head + "Content-Length: 10000000000000000000\r\n\r\n",
       std::numeric_limits<std::size_t>::max(), URLError::unknown},
  };
  for (const auto& c : cases) {
    ScriptedServer server(answer(c.answer));
    HttpRequest request = get(server.url("/image"));
    // In the last case the limit is the largest size_t, and the declared 10000000000000000000 is
    // below 2^64, so the length passes the limit check; only the attempt to reserve space fails.
    request.maxBodySize = c.limit;
    HttpResponse response;
    const auto failure = failureOf(request, &response);
    if (!c.failure) {
      // gtest builds the streamed message only when the expectation fails, that is, when failure
      // holds a value, so this dereference is reached only then.
      EXPECT_FALSE(failure) << c.label << ": " << failure->what();
      EXPECT_EQ(response.body.string(), c.body) << c.label;
    } else {
      // ASSERT ends the case here when nothing failed, so the dereference below is never reached
      // on an empty optional.
      ASSERT_TRUE(failure) << c.label;
      EXPECT_EQ(failure->errorCode(), *c.failure) << c.label << ": " << failure->what();
    }
  }
}

// The idle time-out counts bytes in either direction by the session's own clock; the deadline ends even a
// request whose bytes keep coming.
TEST(HttpLimits, IdleTimeOutAndDeadline) {
  enum class Outcome { succeeds, idle, deadline };
  struct Case {
    const char* label;
    bool post;
    ScriptedServer::Script script;
    Outcome outcome;
  };
  // Sends the head, then one body byte per `every`. It stops early when the server is stopping or
  // the client has gone away.
  auto trickle = [](std::string head, std::string body, std::chrono::milliseconds every) {
    return [=](ScriptedServer& server, int fd) {
      if (!ScriptedServer::send(fd, head)) return;
      for (char c : body)
        if (!server.pause(every) || !ScriptedServer::send(fd, std::string_view(&c, 1))) return;
    };
  };
  // Sends the head, then keeps the connection open without a byte for up to 30 s or until the
  // server stops. An empty head sends nothing and succeeds at once.
  auto silent = [](std::string head) {
    return [=](ScriptedServer& server, int fd) {
      if (ScriptedServer::send(fd, head)) server.pause(30s);
    };
  };
  // Each case has a 1 s idle time-out. A 400 ms gap between bytes keeps the request alive. A
  // trickle of 100000 bytes every 200 ms would take 20000 s, so only the 2 s deadline can end it,
  // even though it is never idle.
  const std::vector<Case> cases = {
      {"silent after the head", false, silent("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"),
       Outcome::idle},
      {"silent after the request", true, silent(""), Outcome::idle},
      {"slow but steady", true, trickle("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "abcd", 400ms),
       Outcome::succeeds},
      {"a byte now and then, forever", false,
       trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(100000, 'x'), 200ms),
       Outcome::deadline},
  };
  for (const auto& c : cases) {
    // The server is destroyed at the end of each iteration, and its destructor cuts short a script
    // that is still pausing, so a 30 s silence does not hold up the test.
    ScriptedServer server(c.script);
    HttpRequest request = get(server.url());
    if (c.post) {
      request.method = "POST";
      // A POST with a body makes the server wait for its Content-Length bytes before the script
      // runs.
      request.body = platform::Data(std::string_view("{}"));
    }
    request.timeout = 1s;
    // Cases that should not hit the deadline get 30 s, far beyond the idle time-out they test.
    request.deadline = c.outcome == Outcome::deadline ? 2s : 30s;
    HttpResponse response;
    const auto failure = failureOf(request, &response);
    if (c.outcome == Outcome::succeeds) {
      EXPECT_FALSE(failure) << c.label << ": " << failure->what();
      EXPECT_EQ(response.body.string(), "abcd") << c.label;
      continue;
    }
    ASSERT_TRUE(failure) << c.label;
    EXPECT_EQ(failure->errorCode(), URLError::timedOut) << c.label << ": " << failure->what();
    // Both failures have the code timedOut, so the idle case is told from the deadline case only
    // by its message text.
    const bool idle = std::string(failure->what()).find("no data sent or received") != std::string::npos;
    EXPECT_EQ(idle, c.outcome == Outcome::idle) << c.label << ": " << failure->what();
  }
}

namespace {

using lumora::test::LoopbackBackend;
using lumora::test::Reply;

// A reply with the given status, an empty body and a Location header.
Reply redirect(int status, const std::string& location) {
  return Reply(status, "", "text/plain", {{"Location", location}});
}

}  // namespace

// A request that carries the key follows redirects only within its origin; nothing follows one from https to
// http or to a scheme other than http and https. The servers that must stay unreached see no request at all.
TEST(HttpRedirects, TheKeyStaysWithItsOrigin) {
  // home and other are plain http servers on different ports; secure serves https.
  LoopbackBackend home, other, secure(LoopbackBackend::Scheme::https);
  // Routes the test host name on port 443 to secure and on port 80 to home, and trusts the test
  // CA, so that name can be used in redirects and in secureClient.
  platform::net::NetworkSettings::setCurrent(
      {{secure.connectTo("backend.lumora.test", 443), home.connectTo("backend.lumora.test", 80)},
       lumora::test::testTls().caFile});
  home.on("POST", "/rest/v1/rpc/moved", redirect(307, "/rest/v1/rpc/here"));
  home.on("POST", "/rest/v1/rpc/here", Reply(204, "", "text/plain"));
  home.on("POST", "/rest/v1/rpc/away307", redirect(307, other.baseURL() + "/rest/v1/rpc/here"));
  home.on("POST", "/rest/v1/rpc/away302", redirect(302, other.baseURL() + "/rest/v1/rpc/here"));
  // Same address, different port: a different origin, so the keyed request must not follow it.
  home.on("POST", "/rest/v1/rpc/otherport", redirect(307, "http://127.0.0.1:1/rest/v1/rpc/here"));
  other.on("POST", "/rest/v1/rpc/here", Reply(204, "", "text/plain"));
  other.on("GET", "/rest/v1/rpc/here", Reply(204, "", "text/plain"));
  // An https-to-http redirect to the same host name is a downgrade.
  secure.on("POST", "/rest/v1/rpc/clear", redirect(307, "http://backend.lumora.test/rest/v1/rpc/here"));
  home.on("GET", "/image", redirect(302, other.baseURL() + "/image"));
  other.on("GET", "/image", Reply(200, "png", "image/png"));
  secure.on("GET", "/image", redirect(302, "http://backend.lumora.test/image"));
  home.on("GET", "/file", redirect(302, "file:///etc/hostname"));

  const std::string key = "secret-key-0123456789";
  const auto homeClient = platform::backend::Client::create(*platform::net::URL::parse(home.baseURL()), key);
  const auto secureClient =
      platform::backend::Client::create(*platform::net::URL::parse("https://backend.lumora.test"), key);
  const std::map<std::string, int> params = {{"p", 1}};

  // Within the origin: followed, key and body sent again.
  EXPECT_EQ(blockingWait(homeClient->rpc("moved", params).execute()).status(), 204);
  // Exactly two requests reach home: the first and the followed one, which carries the same key
  // header and the same body.
  ASSERT_EQ(home.requests().size(), 2u);
  EXPECT_EQ(home.requests()[1].path, "/rest/v1/rpc/here");
  EXPECT_EQ(home.requests()[1].header("Apikey"), key);
  EXPECT_EQ(home.requests()[1].body, R"({"p":1})");
  home.clearRequests();

  struct Case {
    std::shared_ptr<platform::backend::Client> client;
    const char* name;
    URLError::Code code;
  };
  // Redirects to another port or another host are refused with badServerResponse for both 307 and
  // 302. The https-to-http case fails with its own code.
  const std::vector<Case> cases = {
      {homeClient, "away307", URLError::badServerResponse},
      {homeClient, "away302", URLError::badServerResponse},
      {homeClient, "otherport", URLError::badServerResponse},
      {secureClient, "clear", URLError::appTransportSecurityRequiresSecureConnection},
  };
  for (const auto& c : cases) {
    try {
      blockingWait(c.client->rpc(c.name, params).execute());
      ADD_FAILURE() << c.name << " succeeded";
    } catch (const URLError& e) {
      EXPECT_EQ(e.errorCode(), c.code) << c.name << ": " << e.what();
    }
  }
  // other saw nothing, so each refusal happens before any request is sent to the redirect target.
  EXPECT_TRUE(other.requests().empty());
  // clear is sent to secure, so home gets one request each for away307, away302 and otherport.
  EXPECT_TRUE(home.requests().size() == 3u) << "only the three first requests reach home";

  // A download has no key: another host is fine, a downgrade or another scheme is not.
  HttpResponse image;
  // This unkeyed download follows a 302 to another host, and image.url reports the final URL.
  EXPECT_FALSE(failureOf(get(home.baseURL() + "/image"), &image));
  EXPECT_EQ(image.body.string(), "png");
  EXPECT_EQ(image.url, other.baseURL() + "/image");
  home.clearRequests();
  // secure redirects /image to http on the test host, and that route would reach home; the loop
  // below checks that it never did.
  const auto downgrade = failureOf(get("https://backend.lumora.test/image"));
  ASSERT_TRUE(downgrade);
  EXPECT_EQ(downgrade->errorCode(), URLError::appTransportSecurityRequiresSecureConnection)
      << downgrade->what();
  const auto file = failureOf(get(home.baseURL() + "/file"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->errorCode(), URLError::unsupportedURL) << file->what();
  // home was cleared after the first download, so only the /file request may appear; an /image
  // request would mean the downgrade was followed.
  for (const auto& request : home.requests()) EXPECT_EQ(request.path, "/file") << "a downgrade was followed";

  // Clears the routes and the CA file so later tests run with empty settings.
  platform::net::NetworkSettings::setCurrent({{}, std::nullopt});
}

// The download path reaches the wire exactly as built: no dot segment or empty segment is removed.
TEST(HttpSession, DownloadPathGoesOnTheWireAsBuilt) {
  // The server answers with this fixed empty response, and takeRequest hands back the raw request
  // bytes it received.
  lumora::test::RawCaptureServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // A single route sends the test host on port 80 to the capture server's port.
  platform::net::NetworkSettings::setCurrent(
      {{"backend.lumora.test:80:127.0.0.1:" + std::to_string(server.port())}, std::nullopt});
  const auto base = *platform::net::URL::parse("http://backend.lumora.test");
  // Dot segments, doubled slashes and percent-encoded dots are all forms that URL normalisation
  // could alter.
  for (const char* name : {".", "..", "../../x", "a/./b/../c", "a//b", "%2e%2e/x", "%2E", "./"}) {
    const auto url = lumora::imageStorageURL(base, name);
    ASSERT_TRUE(url) << name;
    const std::string built = url->absoluteString();
    // target is everything after scheme and host: the request-target the client must put on the
    // wire.
    const std::string target = built.substr(std::string("http://backend.lumora.test").size());
    EXPECT_FALSE(failureOf(get(built))) << name;
    const auto raw = server.takeRequest();
    ASSERT_TRUE(raw) << name;
    // The request line must carry target byte for byte.
    EXPECT_EQ(raw->substr(0, raw->find("\r\n")), "GET " + target + " HTTP/1.1") << name;
    // Every built path starts with the storage prefix, which ends in a doubled slash, whatever the
    // name.
    EXPECT_EQ(target.rfind("/storage/v1/object/public/lumoral-images//", 0), 0u) << target;
  }
  platform::net::NetworkSettings::setCurrent({{}, std::nullopt});
}

// An over-long URL is reported as a bad URL, not as a lack of memory.
TEST(HttpSession, OverLongURLIsABadURL) {
  ScriptedServer server(answer("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"));
  // 1 << 20 puts 1048576 'a' characters into the path.
  const auto failure = failureOf(get(server.url("/storage/" + std::string(1 << 20, 'a'))));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorCode(), URLError::badURL) << failure->what();
}
