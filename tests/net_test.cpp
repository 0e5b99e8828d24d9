/*
 * Tests the networking layer end to end: URL parsing and path joining, percent-encoding in
 * URLComponents, and HttpSession requests against in-process loopback servers. The helpers below
 * wrap the process-wide session, so a test can issue a blocking GET and then either inspect the
 * HttpResponse or catch the URLError it raises. The HttpSession and NetworkSettings tests share
 * process-wide state through HttpSession::shared() and NetworkSettings::setCurrent. The tests here
 * that call setCurrent leave their last value in force when they finish. PathMonitor is checked
 * for reporting its queue and for running the start job before jobs queued after it.
 */
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/foundation/Error.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/NetworkSettings.hpp"
#include "platform/net/PathMonitor.hpp"
#include "platform/net/URL.hpp"
#include "support/Fixtures.hpp"
#include "support/LoopbackBackend.hpp"

using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::HttpSession;
using platform::net::NetworkSettings;
using platform::net::URL;
using platform::net::URLComponents;
using platform::net::URLError;
using platform::tasks::blockingWait;
using lumora::test::Gate;
using lumora::test::LoopbackBackend;
using lumora::test::RawCaptureServer;
using lumora::test::Reply;

namespace {

// Parses text into a URL or throws, so a malformed literal in a test fails loudly instead of
// dereferencing an empty optional.
URL url(const std::string& text) {
  auto u = URL::parse(text);
  if (!u) throw std::runtime_error("bad test URL " + text);
  return *u;
}

// Sends a GET on the shared session and blocks the calling thread until the response arrives; a
// failed request comes back as an exception. The timeout travels inside the request and is 60
// seconds unless a case needs a shorter one.
HttpResponse get(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  return blockingWait(HttpSession::shared().data(HttpRequest{"GET", url(text), {}, {}, timeout}));
}

// The URLError a GET raises; fails the test when it succeeds or raises something else.
std::optional<URLError> getError(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  // Any returned response, whatever its status, is recorded as a failure; only a URLError counts
  // as the expected outcome.
  try {
    const auto response = get(text, timeout);
    ADD_FAILURE() << text << " answered " << response.statusCode;
  } catch (const URLError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << text << " raised " << e.what();
  }
  // Reached after an unexpected success or a non-URLError exception, so callers must check the
  // optional before using it.
  return std::nullopt;
}

}  // namespace

// The cases expect the scheme lower-cased but the host kept as written, a missing path to become
// "/", the query left out of path(), dot segments and percent escapes kept verbatim, and a
// bracketed IPv6 host kept with its brackets.
TEST(URL, Parsing) {
  struct Case {
    const char* text;
    bool parses;
    const char* scheme = "";
    const char* host = "";
    // Text with no explicit port is expected to give nullopt, not the scheme's default port.
    std::optional<int> port = std::nullopt;
    const char* path = "";
  };
  const std::vector<Case> cases = {
      {"https://your-project-ref.invalid", true, "https", "your-project-ref.invalid", std::nullopt, "/"},
      {"https://abc.supabase.co:8443/base/?x=1", true, "https", "abc.supabase.co", 8443, "/base/"},
      {"HTTP://Example.COM/A%20B/./c", true, "http", "Example.COM", std::nullopt, "/A%20B/./c"},
      {"http://[::1]:8080/", true, "http", "[::1]", 8080, "/"},
      {"", false},
      {"not a url", false},
      {"https://exa mple.com", false},
      {"https://", false},
      {"relative/path", false},
      {"https://host:99999/", false},
  };
  for (const auto& c : cases) {
    const auto u = URL::parse(c.text);
    // ASSERT ends the test at the first case whose parse outcome is wrong, because the field
    // checks below would read a missing value.
    ASSERT_EQ(u.has_value(), c.parses) << c.text;
    if (!u) continue;
    EXPECT_EQ(u->scheme(), c.scheme) << c.text;
    // host() returns an optional, so the expected host is wrapped before the comparison.
    EXPECT_EQ(u->host(), std::optional<std::string>(c.host)) << c.text;
    EXPECT_EQ(u->port(), c.port) << c.text;
    EXPECT_EQ(u->path(), c.path) << c.text;
  }
}

// A leading slash on the component and a trailing slash on the base collapse into one separator,
// and a space in the component becomes %20.
TEST(URL, AppendingPathComponentsJoinsWithSingleSlashes) {
  EXPECT_EQ(url("https://p.example").appendingPathComponent("/rest/v1").appendingPathComponent("rpc/get_random_image")
                .absoluteString(),
            "https://p.example/rest/v1/rpc/get_random_image");
  EXPECT_EQ(url("https://p.example/").appendingPathComponent("/rest/v1").absoluteString(),
            "https://p.example/rest/v1");
  EXPECT_EQ(url("http://127.0.0.1:8080/base/").appendingPathComponent("a b").absoluteString(),
            "http://127.0.0.1:8080/base/a%20b");
}

// Each UTF-8 byte becomes its own %XX, and '%' itself becomes %25. The characters ?, #, quote,
// angle brackets, backslash, caret, backtick, braces and pipe are escaped, while sub-delimiters,
// ':', '@' and unreserved characters stay literal. Slashes, including the doubled one that ends
// the bucket prefix, and dot segments are left untouched.
TEST(URLComponents, PathIsPercentEncodedByteByByte) {
  const std::string bucket = "/storage/v1/object/public/lumoral-images//";
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {bucket + "sunset.jpg", "https://h.example" + bucket + "sunset.jpg"},
      {bucket + "my image.jpg", "https://h.example" + bucket + "my%20image.jpg"},
      {bucket + "folder/sub/x.png", "https://h.example" + bucket + "folder/sub/x.png"},
      {bucket, "https://h.example" + bucket},
      {bucket + "caf\xC3\xA9.png", "https://h.example" + bucket + "caf%C3%A9.png"},
      {bucket + "100%.png", "https://h.example" + bucket + "100%25.png"},
      {bucket + "a?b#c", "https://h.example" + bucket + "a%3Fb%23c"},
      {bucket + "q\"<>\\^`{|}", "https://h.example" + bucket + "q%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {bucket + "keep+=;,!$&'()*@:~-._", "https://h.example" + bucket + "keep+=;,!$&'()*@:~-._"},
      {"/a/./b/../c", "https://h.example/a/./b/../c"},
      {"relative.png", std::nullopt},  // a host needs a path that starts with "/"
  };
  for (const auto& c : cases) {
    URLComponents components;
    components.scheme = "https";
    components.host = "h.example";
    components.path = c.path;
    // string() yields nullopt when the parts cannot form a URL, as for a relative path beside a
    // host.
    EXPECT_EQ(components.string(), c.expected) << c.path;
  }
  // A missing scheme, a scheme that starts with a digit, and a host with a space each make
  // string() return nullopt as well.
  EXPECT_FALSE((URLComponents{std::nullopt, "h.example", "/x"}.string()));
  EXPECT_FALSE((URLComponents{"1http", "h.example", "/x"}.string()));
  EXPECT_FALSE((URLComponents{"https", "bad host", "/x"}.string()));
}

// Holds one request behind a gate and checks that other requests on the same shared session finish
// meanwhile. After the gate opens, it checks that the awaiting coroutine resumed on its own
// io_context's thread.
TEST(HttpSession, RequestsRunAtOnceAndResumeOnTheirOwnExecutor) {
  LoopbackBackend server;
  auto gate = std::make_shared<Gate>();
  server.on("GET", "/slow", Reply{200, "slow", "text/plain", {}, gate});
  server.on("GET", "/fast", Reply{200, "fast", "text/plain"});

  // The held request is awaited by a coroutine on an io_context of its own thread.
  asio::io_context context;
  // The work guard stops context.run() from returning while no handler is queued, so the runner
  // thread stays up while the coroutine waits.
  auto work = asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  auto slow = asio::co_spawn(
      context,
      [&]() -> platform::tasks::Task<std::pair<std::string, bool>> {
        auto pending = HttpSession::shared().data(url(server.baseURL() + "/slow"));
        const auto response = co_await std::move(pending);
        // running_in_this_thread() is true only on a thread running context, and here that is only
        // runner.
        co_return std::pair{response.body.string(), context.get_executor().running_in_this_thread()};
      },
      asio::use_future);
  // Waiting until the server has received the slow request ensures it is really in flight before
  // the fast ones are sent.
  ASSERT_TRUE(server.waitForRequests(1));

  // While it is held, other requests complete.
  EXPECT_EQ(get(server.baseURL() + "/fast").body.string(), "fast");
  EXPECT_EQ(get(server.baseURL() + "/fast").body.string(), "fast");
  // A zero-length wait that reports timeout shows the slow request is still held after both fast
  // ones have completed.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  gate->open();
  const auto [body, onOwnExecutor] = slow.get();
  EXPECT_EQ(body, "slow");
  EXPECT_TRUE(onOwnExecutor);
  // Dropping the guard lets run() return once no work is left; without it, join() would never
  // return.
  work.reset();
  runner.join();
}

TEST(HttpSession, FollowsRedirectsAndDecompresses) {
  LoopbackBackend server;
  // A 4000-character payload, expected back decoded even though the answer carries a
  // Content-Encoding header.
  const std::string json(4000, 'x');
  server.on("GET", "/old", Reply{302, "", "text/plain", {{"Location", "/new"}}});
  server.on("GET", "/new", Reply{200, "{\"a\":\"" + json + "\"}", "application/json", {{"X-Extra", "1"}}});
  const auto response = get(server.baseURL() + "/old");
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body.string(), "{\"a\":\"" + json + "\"}");
  // response.url is the final URL after the redirect, not the one that was requested.
  EXPECT_EQ(response.url, server.baseURL() + "/new");
  // Header lookup ignores case: X-Extra is found as x-extra.
  EXPECT_EQ(response.value("x-extra"), "1");
  EXPECT_TRUE(response.value("Content-Encoding").has_value()) << "the answer was not compressed";
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // requests[1] is the request to /new, the one sent after the redirect; it too must offer
  // Accept-Encoding.
  EXPECT_TRUE(requests[1].header("Accept-Encoding").has_value());

  // /loop redirects to itself, so the session follows it until its redirect limit and then raises
  // instead of returning the 302.
  server.on("GET", "/loop", Reply{302, "", "text/plain", {{"Location", "/loop"}}});
  const auto error = getError(server.baseURL() + "/loop");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCode(), URLError::httpTooManyRedirects);
  EXPECT_EQ(server.requests().size(), 2u + 11u);  // the first request and ten redirects
}

// Each case provokes one transport failure and checks the URLError code, its domain and a phrase
// in its message. The failures are a closed port, a reply held past a 1-second timeout, a server
// whose greeting is not HTTP, a server that writes nothing, and an HTTPS server whose certificate
// the session does not trust.
TEST(HttpSession, TransportFailuresSayWhatHappened) {
  LoopbackBackend held;
  auto gate = std::make_shared<Gate>();
  held.on("GET", "/held", Reply{200, "late", "text/plain", {}, gate});
  RawCaptureServer garbage("SSH-2.0-OpenSSH_9.2\r\n\r\n");
  RawCaptureServer silent("");
  LoopbackBackend tls(LoopbackBackend::Scheme::https);

  struct Case {
    std::string url;
    std::chrono::seconds timeout;
    URLError::Code code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(lumora::test::closedLoopbackPort()) + "/", std::chrono::seconds(60),
       URLError::cannotConnectToHost, "Could not connect to the server"},
      {held.baseURL() + "/held", std::chrono::seconds(1), URLError::timedOut, "The request timed out."},
      {"http://127.0.0.1:" + std::to_string(garbage.port()) + "/", std::chrono::seconds(60),
       URLError::badServerResponse, "The server returned a bad response."},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/", std::chrono::seconds(60),
       URLError::networkConnectionLost, "The network connection was lost."},
      {tls.baseURL() + "/", std::chrono::seconds(60), URLError::serverCertificateUntrusted,
       "The certificate for this server is not trusted."},
  };
  for (const auto& c : cases) {
    const auto error = getError(c.url, c.timeout);
    // getError has already recorded a failure when it returns nullopt, so the case is skipped
    // rather than dereferenced.
    if (!error) continue;
    EXPECT_EQ(error->errorCode(), c.code) << c.url << ": " << error->what();
    EXPECT_EQ(error->domain(), "NSURLErrorDomain");
    EXPECT_NE(std::string(error->what()).find(c.text), std::string::npos) << error->what();
  }
  // Opening the gate releases the reply held for the timed-out request, so the held server is not
  // left waiting on it.
  gate->open();
}

// The connect-to entry sends requests for backend.lumora.test:443 to the loopback TLS server. The
// handshake is expected to succeed only while the extra CA file is part of the current settings.
TEST(HttpSession, ExtraCertificateAuthorityIsTrustedBesideTheSystemStore) {
  // keepAlive lets the server keep connections open for reuse, which the middle step relies on to
  // show an old connection is not reused once trust changes.
  LoopbackBackend tls(LoopbackBackend::Scheme::https, /*keepAlive=*/true);
  tls.on("GET", "/hello", Reply{200, "hi", "text/plain"});
  const std::string target = "https://backend.lumora.test/hello";
  const NetworkSettings withCA{{tls.connectTo("backend.lumora.test", 443)}, lumora::test::testTls().caFile};
  const NetworkSettings withoutCA{{tls.connectTo("backend.lumora.test", 443)}, std::nullopt};

  NetworkSettings::setCurrent(withCA);
  EXPECT_EQ(get(target).body.string(), "hi");
  ASSERT_EQ(tls.requests().size(), 1u);
  // The Host header carries the name from the URL, not the loopback address the connection
  // actually went to.
  EXPECT_EQ(tls.requests()[0].header("Host"), "backend.lumora.test");

  // A connection made while the CA was trusted does not serve requests made after it no longer is.
  NetworkSettings::setCurrent(withoutCA);
  const auto error = getError(target);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCode(), URLError::serverCertificateUntrusted);

  // The same target works again once the CA is restored, so the earlier failure came from the
  // settings rather than from the server.
  NetworkSettings::setCurrent(withCA);
  EXPECT_EQ(get(target).body.string(), "hi");
}

// Each case sets both environment variables and expects fromEnvironment either to parse them or to
// throw a SettingsError that names the variable at fault. A CA file must exist and hold PEM data,
// so a missing path and a file containing plain text are both rejected.
TEST(NetworkSettings, EnvironmentValuesAreCheckedAndMalformedOnesNamed) {
  lumora::test::TempDir dir;
  const auto notPem = dir.write("not.pem", "hello");
  struct Case {
    const char* connectTo;
    std::string caFile;
    bool valid;
    std::vector<std::string> entries = {};
  };
  // Connect-to values are comma-separated entries of four colon-separated fields. Empty leading
  // fields, a bracketed IPv6 address and a space after a comma are accepted. A missing or extra
  // field, an out-of-range or non-numeric port, a trailing comma and a space inside a name are
  // rejected.
  const std::vector<Case> cases = {
      {"backend.lumora.test:443:127.0.0.1:8443", "", true, {"backend.lumora.test:443:127.0.0.1:8443"}},
      {"a:443:127.0.0.1:1, b:80:[::1]:2", "", true, {"a:443:127.0.0.1:1", "b:80:[::1]:2"}},
      {"::127.0.0.1:9", "", true, {"::127.0.0.1:9"}},
      {"", lumora::test::testTls().caFile.string(), true},
      {"a:443:127.0.0.1", "", false},
      {"a:443:b:1:extra", "", false},
      {"a:99999:b:1", "", false},
      {"a:https:b:1", "", false},
      {"a:443:b:1,", "", false},
      {"a b:443:c:1", "", false},
      {"", "/nonexistent/ca.pem", false},
      {"", notPem.string(), false},
  };
  for (const auto& c : cases) {
    setenv("LUMORA_CONNECT_TO", c.connectTo, 1);
    setenv("LUMORA_CA_FILE", c.caFile.c_str(), 1);
    try {
      const auto settings = NetworkSettings::fromEnvironment();
      EXPECT_TRUE(c.valid) << c.connectTo << " " << c.caFile;
      EXPECT_EQ(settings.connectTo, c.entries);
      // An empty LUMORA_CA_FILE counts as unset, so caFile is present only when the case supplied
      // a path.
      EXPECT_EQ(settings.caFile.has_value(), !c.caFile.empty());
    } catch (const platform::SettingsError& e) {
      EXPECT_FALSE(c.valid) << c.connectTo << " " << c.caFile << ": " << e.what();
      // Each invalid case has exactly one bad variable: the connect-to value when it is non-empty,
      // otherwise the CA file.
      const std::string variable = *c.connectTo ? "LUMORA_CONNECT_TO" : "LUMORA_CA_FILE";
      EXPECT_NE(std::string(e.what()).find(variable), std::string::npos) << e.what();
    }
  }
  // Removing both variables keeps these values from reaching later code that reads the
  // environment.
  unsetenv("LUMORA_CONNECT_TO");
  unsetenv("LUMORA_CA_FILE");

  // A rejected value leaves the settings in force unchanged.
  NetworkSettings::setCurrent({{"a:1:b:2"}, std::nullopt});
  EXPECT_THROW(NetworkSettings::setCurrent({{"bad"}, std::nullopt}), platform::SettingsError);
  EXPECT_EQ(NetworkSettings::current().connectTo, std::vector<std::string>{"a:1:b:2"});
}

// Calling cancel a second time checks that a repeated cancel does not throw or fail the test.
TEST(PathMonitor, WatchesOnItsQueue) {
  auto queue = std::make_shared<platform::dispatch::DispatchQueue>("NetworkMonitor");
  platform::net::PathMonitor monitor;
  monitor.start(queue);
  EXPECT_EQ(monitor.queue(), queue);
  // The first path is worked out by the start job; a job queued after it sees the result.
  std::promise<platform::net::NetworkPath> seen;
  queue->async([&] { seen.set_value(monitor.currentPath()); });
  // get() blocks until the queued job has run. evaluateNetworkPath() is computed here on the test
  // thread, so the two results match only if the network did not change in between.
  EXPECT_EQ(seen.get_future().get(), platform::net::evaluateNetworkPath());
  monitor.cancel();
  monitor.cancel();
}
