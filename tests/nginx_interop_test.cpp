/*
 * Starts nginx as a child process that serves HTTPS with HTTP/2 on a free loopback port and
 * returns fixed answers. It then drives the backend Client and HttpSession against it for twenty
 * rounds. Nginx writes its configuration into a temporary directory, launches the binary and polls
 * until the port accepts connections; the test is skipped when no binary is found. Each round uses
 * a fresh HttpSession for one download and three procedure calls, and records each exception as
 * text instead of stopping. Afterwards the access log is scanned to count downloads logged as
 * HTTP/2.0.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/Records.hpp"
#include "platform/backend/Client.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/NetworkSettings.hpp"
#include "support/Fixtures.hpp"
#include "support/LoopbackBackend.hpp"
#include "support/Process.hpp"

namespace {

namespace fs = std::filesystem;
using platform::tasks::blockingWait;

// Returns the first of two fixed install paths that exists, or nullopt so the test can skip.
std::optional<std::string> nginxPath() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (fs::exists(candidate)) return candidate;
  return std::nullopt;
}

// A port on 127.0.0.1 that was free a moment ago.
int freePort() {
  // Binding with port 0, left zero by the value-initialised address, lets the kernel choose a free
  // port, which getsockname reads back. The socket closes before nginx binds, so another process
  // could take the port in between.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // A successful connect means something is listening on the port; the socket is closed again at
  // once.
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Fixed JSON body for get_random_image; the test expects its id of 7 back as a decoded
// ImageResponse.
const char* kImage = R"({"id":7,"image_url":"a.png","likes_count":1,"dislikes_count":0})";

// Debian's nginx on a loopback port, HTTPS with the test CA's certificate and HTTP/2, answering the backend's
// procedures with fixed bodies (so before reading the request body) and serving one image. Everything it
// writes stays in its own directory; it runs in the foreground as a child of the test.
class Nginx {
 public:
  // Polls at most 500 times at 20 ms intervals, about ten seconds, and stops early if the child
  // exits. It never fails on its own; ready() reports whether nginx came up.
  explicit Nginx(const std::string& binary) : port_(freePort()) {
    const auto& tls = lumora::test::testTls();
    const fs::path root = dir_.path();
    std::ostringstream conf;
    conf << "daemon off;\n"
         << "pid " << (root / "nginx.pid").string() << ";\n"
         << "error_log " << (root / "error.log").string() << " warn;\n"
         << "worker_processes 1;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log " << (root / "access.log").string() << " combined;\n"
         << "  client_body_temp_path " << (root / "body").string() << ";\n"
         << "  proxy_temp_path " << (root / "proxy").string() << ";\n"
         << "  fastcgi_temp_path " << (root / "fastcgi").string() << ";\n"
         << "  uwsgi_temp_path " << (root / "uwsgi").string() << ";\n"
         << "  scgi_temp_path " << (root / "scgi").string() << ";\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
         << "    ssl_certificate " << tls.certFile.string() << ";\n"
         << "    ssl_certificate_key " << tls.keyFile.string() << ";\n"
         << "    location = /rest/v1/rpc/get_random_image {\n"
         << "      default_type application/json;\n"
         << "      return 200 '" << kImage << "';\n"
         << "    }\n"
         << "    location = /rest/v1/rpc/increment_image_feedback_count { return 204; }\n"
         << "    location = /storage/v1/object/public/images/a.png {\n"
         << "      default_type image/png;\n"
         << "      return 200 'not really a png';\n"
         << "    }\n"
         << "  }\n"
         << "}\n";
    const fs::path confFile = dir_.write("nginx.conf", conf.str());
    // The error log is passed with -e as well as in the configuration, so messages written before
    // the configuration is read also land in dir_.
    process_.emplace(std::vector<std::string>{binary, "-p", root.string(), "-c", confFile.string(), "-e",
                                              (root / "error.log").string()});
    for (int i = 0; i < 500 && !accepts(port_); ++i) {
      if (!process_->running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int port() const { return port_; }
  // Both checks are needed: a listening port alone does not show that this child is the one
  // serving it.
  bool ready() { return process_->running() && accepts(port_); }
  std::string errorLog() const { return read(dir_.path() / "error.log"); }
  std::string accessLog() const { return read(dir_.path() / "access.log"); }

 private:
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Members are destroyed in reverse order, so process_ goes before dir_.
  lumora::test::TempDir dir_;
  int port_;
  std::optional<lumora::test::ChildProcess> process_;
};

// Parameters for increment_image_feedback_count; encode() builds the JSON object the rpc call
// sends, keyed by the procedure's argument names.
struct FeedbackParams {
  std::int64_t p_image_id;
  std::string p_feedback_type;
  platform::json::Value encode() const {
    return {{"p_image_id", p_image_id}, {"p_feedback_type", p_feedback_type}};
  }
};

}  // namespace

// nginx answers these procedures before it reads the request body, then resets the HTTP/2 stream. Every call
// must still end in the answer nginx sent; each round uses a fresh session, so fresh connections, as a
// process of its own would.
TEST(NginxInterop, BackendCallsOverHttp2Succeed) {
  const auto binary = nginxPath();
  if (!binary) GTEST_SKIP() << "nginx is not installed";
  Nginx nginx(*binary);
  ASSERT_TRUE(nginx.ready()) << nginx.errorLog();
  // Trusts the test CA process-wide, with an empty connect-to list so localhost is reached by its
  // own name.
  platform::net::NetworkSettings::setCurrent({{}, lumora::test::testTls().caFile});

  const std::string base = "https://localhost:" + std::to_string(nginx.port());
  const auto imageURL = *platform::net::URL::parse(base + "/storage/v1/object/public/images/a.png");
  using CategoryParams = std::map<std::string, std::optional<std::vector<std::int64_t>>>;
  std::vector<std::string> failures;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // A new session each round means new connections each round; the Client is built on this
    // session, so its calls go through it too.
    platform::net::HttpSession session;
    const auto client = platform::backend::Client::create(*platform::net::URL::parse(base), "key", session);
    // attempt records the round, the call name and the exception text, then carries on, so one
    // failing call does not hide the ones after it.
    auto attempt = [&](const char* what, auto call) {
      try {
        call();
      } catch (const std::exception& e) {
        failures.push_back("round " + std::to_string(round) + ", " + what + ": " + e.what());
      }
    };
    // The download first, so that it opens the round's connection and can speak HTTP/2 on it.
    attempt("download", [&] {
      // maxBodySize limits the download to the image body limit.
      platform::net::HttpRequest download{.url = imageURL, .maxBodySize = platform::net::limits::imageBody};
      const auto image = blockingWait(session.data(download));
      EXPECT_EQ(image.statusCode, 200);
      EXPECT_EQ(image.body.string(), "not really a png");
    });
    attempt("fetch", [&] {
      const auto answer =
          blockingWait(client->rpc("get_random_image", CategoryParams{{"category_ids", std::nullopt}})
                           .single()
                           .execute<lumora::ImageResponse>());
      EXPECT_EQ(answer.value.id, 7);
      EXPECT_EQ(answer.status(), 200);
    });
    // One call per feedback kind, so each round makes four requests in all.
    for (const char* feedback : {"like", "dislike"}) {
      attempt(feedback, [&] {
        const auto answer = blockingWait(
            client->rpc("increment_image_feedback_count", FeedbackParams{7, feedback}).execute());
        EXPECT_EQ(answer.status(), 204);
      });
    }
  }
  // Removes the test CA again so code that runs later does not trust it.
  platform::net::NetworkSettings::setCurrent({{}, std::nullopt});
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed calls:\n"
                                << ::testing::PrintToString(failures);
  // The server spoke HTTP/2 with the session: every download went over it.
  const std::string log = nginx.accessLog();
  std::size_t http2Downloads = 0;
  // For a combined-format line such as "GET /storage/v1/object/public/images/a.png HTTP/2.0", the
  // space after the path is found from at + 4. The protocol then starts one character later and is
  // compared as eight characters.
  for (std::size_t at = log.find("GET /storage/"); at != std::string::npos;
       at = log.find("GET /storage/", at + 1))
    if (log.compare(log.find(' ', at + 4) + 1, 8, "HTTP/2.0") == 0) ++http2Downloads;
  // One download per round, so kRounds lines, 20 here, must show HTTP/2.0.
  EXPECT_EQ(http2Downloads, static_cast<std::size_t>(kRounds)) << log;
}
