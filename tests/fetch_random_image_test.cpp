// fetchRandomImage against the loopback backend: the backend call and the image download are real HTTPS
// requests. The process-wide data service uses https://backend.lumora.test:8443; connect-to sends port 8443
// (the backend call) and port 443 (the storage URL, which drops the port) to the loopback server.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "data/LumoDBError.hpp"
#include "data/SupabaseClient.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/NetworkSettings.hpp"
#include "platform/tasks/Tasks.hpp"
#include "support/ChildChecks.hpp"
#include "support/Fixtures.hpp"
#include "support/LoopbackBackend.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::FetchResult;
using lumora::SupabaseClient;
using lumora::test::LoopbackBackend;
using lumora::test::Reply;
using platform::log::Level;
using IDs = std::optional<std::vector<std::int64_t>>;

// Host that both connect-to entries map; a download's Host header must equal it with no port,
// while the backend call's carries ":8443".
constexpr const char* kHost = "backend.lumora.test";
constexpr const char* kRpcPath = "/rest/v1/rpc/get_random_image";
// Ends in two slashes, so the object name follows "//"; an empty name gives a path that ends in
// "//".
constexpr const char* kBucket = "/storage/v1/object/public/lumoral-images//";

// Each constant is compared with a captured record's format string, not with rendered text, so it
// must match the service's format exactly, placeholders included.
constexpr const char* kAttempt = "Attempting to fetch image from network...";
constexpr const char* kSucceeded = "Network fetch successful: ID %lld, Filename %s";
constexpr const char* kDownloaded = "Downloaded %ld bytes from network";
constexpr const char* kFailed = "Network fetch failed: %s, falling back to offline";
constexpr const char* kNoOffline = "Network failed and no offline images available";
constexpr const char* kStarted = "SupabaseClient initialized with network monitoring";

// Expected level for a captured line by its format: kDownloaded is debug, kFailed and kNoOffline
// are error, and every other format, kAttempt and kSucceeded among them, is info.
Level levelOf(const std::string& format) {
  if (format == kDownloaded) return Level::debug;
  if (format == kFailed || format == kNoOffline) return Level::error;
  return Level::info;
}

// Builds one record as the backend sends it; imageURL goes in unescaped, so callers pass JSON
// text. For example record(42, "sunrise.png") gives
// {"id":42,"image_url":"sunrise.png","likes_count":3,"dislikes_count":1}.
std::string record(std::int64_t id, const std::string& imageURL) {
  return R"({"id":)" + std::to_string(id) + R"(,"image_url":")" + imageURL +
         R"(","likes_count":3,"dislikes_count":1})";
}

// Takes an already percent-encoded name. For example bucketPath("a%20b.png") is
// "/storage/v1/object/public/lumoral-images//a%20b.png".
std::string bucketPath(const std::string& encodedName) {
  return kBucket + encodedName;
}

// The data service's lines of one fetch, without the start-up line of the first use.
std::vector<platform::log::Record> fetchLines(platform::log::MemorySink& sink) {
  // The start-up line shows up only in whichever test first uses the shared instance, so it is
  // dropped here. Otherwise the expected lines would depend on the order the tests run in.
  auto lines = sink.records("SupabaseClient");
  std::erase_if(lines, [](const auto& r) { return r.format == kStarted; });
  return lines;
}

// Keeps only the formats, so the sequence checks ignore the arguments, which are checked on their
// own.
std::vector<std::string> formats(const std::vector<platform::log::Record>& lines) {
  std::vector<std::string> out;
  for (const auto& r : lines) out.push_back(r.format);
  return out;
}

// Index of the first record with this format, or the number of records.
std::size_t indexOf(const std::vector<platform::log::Record>& all, std::string_view format) {
  // A format that is absent gives all.size(), which ranks after every record that is present.
  const auto it = std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.format == format; });
  return static_cast<std::size_t>(it - all.begin());
}

// Text for failure messages such as "(none, true, none)"; image bytes are cut to their first 40
// characters.
std::string describe(const FetchResult& r) {
  return std::string("(") + (r.imageData ? "\"" + r.imageData->string().substr(0, 40) + "\"" : "none") +
         ", " + (r.isFromOffline ? "true" : "false") + ", " +
         (r.imageId ? std::to_string(*r.imageId) : "none") + ")";
}

// One HTTPS loopback server is shared by every test of the suite. Each test replaces the routes it
// uses and resets the connect-to routing in SetUp.
class FetchRandomImage : public ::testing::Test {
 protected:
  // The variables must be set before the first call to SupabaseClient::shared(), which happens in
  // the tests. The base URL and key overwrite any existing value; the bundle path uses 0, so a
  // value already in the environment wins.
  static void SetUpTestSuite() {
    // Read at the first use of the process-wide instance, which comes later.
    setenv("LUMORA_BASE_URL", "https://backend.lumora.test:8443", 1);
    setenv("LUMORA_ANON_KEY", "test-anon-key", 1);
    setenv("LUMORA_BUNDLE_PATH", lumora::test::builtBundleDir().c_str(), 0);
    // Created once per suite; its certificate is trusted through the CA file that route() passes.
    server = new LoopbackBackend(LoopbackBackend::Scheme::https);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // The threadsafe style re-executes the test binary for a death test, so the child runs
  // SetUpTestSuite again and gets its own server and a shared instance not yet used.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Resets both routes to the server, because an earlier test may have left one pointed at the
    // closed port.
    route();
  }

  // Sends the backend call and the downloads to the server, or one of them to a closed port.
  static void route(bool backendReachable = true, bool storageReachable = true) {
    // No server listens on this port, so a connection to it fails.
    const int closed = lumora::test::closedLoopbackPort();
    const auto entry = [&](int port, bool reachable) {
      return reachable
                 ? server->connectTo(kHost, port)
                 : std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(closed);
    };
    // Two entries: port 8443 for the backend call and port 443 for downloads, because the storage
    // URL drops the base URL's port.
    platform::net::NetworkSettings::setCurrent(
        {{entry(8443, backendReachable), entry(443, storageReachable)}, lumora::test::testTls().caFile});
  }

  // Blocks the calling thread until the fetch coroutine finishes.
  static FetchResult fetch(IDs ids = std::nullopt) {
    return platform::tasks::blockingWait(SupabaseClient::shared().fetchRandomImage(std::move(ids)));
  }

  // Bodies of the child processes of the death tests.
  static void withoutOfflineImages();
  static void withOnlySuccessfulFetches();

  // Owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite.
  static LoopbackBackend* server;
};

LoopbackBackend* FetchRandomImage::server = nullptr;

using FetchRandomImageDeathTest = FetchRandomImage;

// Contents of every file in the bundle's OfflineImages directory, used to check that a fallback
// result is one of them. value() fails the test if a file cannot be read.
std::set<std::string> offlineImageBytes() {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(platform::Bundle::main().bundlePath() / "OfflineImages"))
    out.insert(platform::readFile(entry.path()).value().string());
  return out;
}

TEST_F(FetchRandomImage, ResultShapesAndLogLinesOfEachStep) {
  // Error text expected in the failure line when a download answers with a status other than 200.
  const std::string lumoError = lumora::toError(lumora::LumoDBError::imageFetchFailed).localizedDescription();
  // Cases are built positionally, so the field order here must match each initializer below.
  struct Case {
    std::string name;
    Reply rpc;
    Reply download = Reply(200, "image bytes", "image/png");
    bool backendReachable = true, storageReachable = true;
    std::optional<std::string> downloaded = std::nullopt;  // the bytes of a download; none: offline fallback
    std::vector<std::string> lines = {};
    std::string failure = {};  // a part of the logged error text
  };
  // Backend answer that names sunrise.png with id 42, the only path routed for downloads in this
  // test.
  const Reply ok(200, record(42, "sunrise.png"));
  const std::vector<Case> cases = {
      {"downloaded",
       ok,
       Reply(200, "image bytes", "image/png"),
       true,
       true,
       "image bytes",
       {kAttempt, kSucceeded, kDownloaded}},
      {"empty 200 body",
       ok,
       Reply(200, "", "image/png"),
       true,
       true,
       "",
       {kAttempt, kSucceeded, kDownloaded}},
      {"backend error status",
       Reply(406, R"({"code":"PGRST116","details":"The result contains 2 rows",)"
                  R"("hint":null,"message":"JSON object requested, multiple (or no) rows returned"})"),
       Reply(),
       true,
       true,
       std::nullopt,
       {kAttempt, kFailed},
       "JSON object requested, multiple (or no) rows returned"},
      {"backend status 500, text body",
       Reply(500, "down", "text/plain"),
       Reply(),
       true,
       true,
       std::nullopt,
       {kAttempt, kFailed},
       "Status Code: 500 Body: down"},
      {"record without a key",
       Reply(200, R"({"id":42,"image_url":"a.png","likes_count":3})"),
       Reply(),
       true,
       true,
       std::nullopt,
       {kAttempt, kFailed},
       "dislikes_count"},
      {"several records",
       Reply(200, "[" + record(1, "a.png") + "," + record(2, "b.png") + "]"),
       Reply(),
       true,
       true,
       std::nullopt,
       {kAttempt, kFailed}},
      {"no record", Reply(200, "[]"), Reply(), true, true, std::nullopt, {kAttempt, kFailed}},
      {"backend unreachable", ok, Reply(), false, true, std::nullopt, {kAttempt, kFailed}},
      {"download 404",
       ok,
       Reply(404, "missing", "text/plain"),
       true,
       true,
       std::nullopt,
       {kAttempt, kSucceeded, kFailed},
       lumoError},
      {"download 201",
       ok,
       Reply(201, "image bytes", "image/png"),
       true,
       true,
       std::nullopt,
       {kAttempt, kSucceeded, kFailed},
       lumoError},
      {"download 204",
       ok,
       Reply(204, "", "image/png"),
       true,
       true,
       std::nullopt,
       {kAttempt, kSucceeded, kFailed},
       lumoError},
      {"download 206",
       ok,
       Reply(206, "image", "image/png"),
       true,
       true,
       std::nullopt,
       {kAttempt, kSucceeded, kFailed},
       lumoError},
      {"download 500",
       ok,
       Reply(500, "", "text/plain"),
       true,
       true,
       std::nullopt,
       {kAttempt, kSucceeded, kFailed},
       lumoError},
      {"storage unreachable", ok, Reply(), true, false, std::nullopt, {kAttempt, kSucceeded, kFailed}},
  };
  // The comparison of fallback bytes needs every offline image of the built bundle, of which there
  // are five.
  const auto offline = offlineImageBytes();
  ASSERT_EQ(offline.size(), 5u);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the request log so the request check below sees only this case's requests.
    server->clearRequests();
    server->on("POST", kRpcPath, c.rpc);
    server->on("GET", bucketPath("sunrise.png"), c.download);
    // Per case, because the unreachable cases point one route at the closed port.
    route(c.backendReachable, c.storageReachable);
    // Debug level is needed, or the kDownloaded line, which is logged at debug, would not be
    // captured.
    platform::log::ScopedCapture capture(Level::debug, /*showPrivate=*/true);

    const FetchResult result = fetch();

    // A real download keeps the backend's id, 42; the offline branch below has no id.
    if (c.downloaded) {
      ASSERT_TRUE(result.imageData) << describe(result);
      EXPECT_EQ(result.imageData->string(), *c.downloaded);
      EXPECT_FALSE(result.isFromOffline);
      EXPECT_EQ(result.imageId, 42);
    } else {
      // On fallback, the data must still be present and equal to one of the five offline files.
      ASSERT_TRUE(result.imageData) << describe(result);
      EXPECT_TRUE(offline.contains(result.imageData->string())) << describe(result);
      EXPECT_TRUE(result.isFromOffline);
      EXPECT_EQ(result.imageId, std::nullopt);
    }

    const auto lines = fetchLines(capture.sink());
    // Exact order and count, so an extra or missing line fails the case.
    EXPECT_EQ(formats(lines), c.lines);
    for (const auto& line : lines) {
      EXPECT_EQ(line.level, levelOf(line.format)) << line.format;
      EXPECT_EQ(line.category, "SupabaseClient");
      EXPECT_EQ(line.subsystem, "app.lumora.DailyLumora.LumoraWidget");
      if (line.format == kSucceeded) {
        ASSERT_EQ(line.args.size(), 2u);
        EXPECT_EQ(line.args[0].number(), 42);
        EXPECT_EQ(line.args[1].text(), "sunrise.png");
      } else if (line.format == kDownloaded) {
        ASSERT_EQ(line.args.size(), 1u);
        // The count is the body's size; for "image bytes" that is 11, and for the empty 200 body
        // it is 0.
        EXPECT_EQ(line.args[0].number(), static_cast<long long>(c.downloaded->size()));
      } else if (line.format == kFailed) {
        ASSERT_EQ(line.args.size(), 1u);
        // An empty c.failure is found at position 0, so cases without a failure text only check
        // that the text is not empty.
        EXPECT_NE(line.args[0].text().find(c.failure), std::string::npos) << line.args[0].text();
        EXPECT_FALSE(line.args[0].text().empty());
      }
    }
    // The offline pick comes after the failure line.
    if (!c.downloaded) {
      const auto all = capture.sink().records();
      EXPECT_LT(indexOf(all, kFailed), indexOf(all, "Loaded offline image: %s, size: %ld bytes"));
    }

    // A download only after a successful backend call.
    std::vector<std::string> requests;
    // Only requests that reached the server appear here. A route to the closed port never does, so
    // "storage unreachable" records the POST alone.
    for (const auto& r : server->requests()) requests.push_back(r.method + " " + r.path);
    std::vector<std::string> expected;
    if (c.backendReachable) expected.push_back(std::string("POST ") + kRpcPath);
    // A GET is expected only if the backend call succeeded, seen by kSucceeded among the lines.
    // For "download 404" that gives the POST followed by the GET of sunrise.png.
    if (std::find(c.lines.begin(), c.lines.end(), kSucceeded) != c.lines.end() && c.storageReachable)
      expected.push_back("GET " + bucketPath("sunrise.png"));
    EXPECT_EQ(requests, expected);
  }
  // Leaves both routes reachable for the tests that follow.
  route();
}

// Covers null, an empty list, duplicates kept in order, and the int64 limits, which must be sent
// as exact integers.
TEST_F(FetchRandomImage, SendsTheCategorySelectionAsGiven) {
  const struct {
    IDs ids;
    std::string body;
  } cases[] = {
      {std::nullopt, R"({"category_ids":null})"},
      {std::vector<std::int64_t>{}, R"({"category_ids":[]})"},
      {std::vector<std::int64_t>{4, 9, 4}, R"({"category_ids":[4,9,4]})"},
      {std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), -1,
                                 std::numeric_limits<std::int64_t>::max()},
       R"({"category_ids":[-9223372036854775808,-1,9223372036854775807]})"},
  };
  // Routes are set once, because every case gets the same answer.
  server->on("POST", kRpcPath, Reply(200, record(7, "a.png")));
  server->on("GET", bucketPath("a.png"), Reply(200, "png", "image/png"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server->clearRequests();
    const FetchResult result = fetch(c.ids);
    EXPECT_FALSE(result.isFromOffline);
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    // The backend call keeps the base URL's port in its Host header.
    EXPECT_EQ(requests[0].header("Host"), "backend.lumora.test:8443");
    // This Accept value asks the backend for a single object, which is why the 406 and "several
    // records" cases above fail.
    EXPECT_EQ(requests[0].header("Accept"), "application/vnd.pgrst.object+json");
    EXPECT_EQ(requests[0].body, c.body);
  }
}

// The object name as the server receives it: percent-encoded where a path may not hold a byte, slashes kept,
// on the base URL's host without its port, and with no header of the backend's.
TEST_F(FetchRandomImage, DownloadsFromTheStorageURLOfTheObjectName) {
  const struct {
    std::string imageURL;  // as JSON text
    std::string path;      // as on the request line
  } cases[] = {
      {"sunrise.png", bucketPath("sunrise.png")},           {"a b.png", bucketPath("a%20b.png")},
      {"folder/sub/x.jpg", bucketPath("folder/sub/x.jpg")}, {"", bucketPath("")},
      {"x?y#z%.png", bucketPath("x%3Fy%23z%25.png")},       {"caf\u00e9.png", bucketPath("caf%C3%A9.png")},
  };
  // Each case routes its own GET path, so a wrongly encoded name gets no route and the body check
  // fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imageURL);
    server->clearRequests();
    server->on("POST", kRpcPath, Reply(200, record(5, c.imageURL)));
    server->on("GET", c.path, Reply(200, "image:" + c.imageURL, "image/png"));
    const FetchResult result = fetch();
    ASSERT_TRUE(result.imageData) << describe(result);
    EXPECT_EQ(result.imageData->string(), "image:" + c.imageURL);
    EXPECT_FALSE(result.isFromOffline);
    const auto requests = server->requests();
    // Exactly the backend call and then one download.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    // The request line as sent. "?", "#" and "%" must be encoded or the server would split off a
    // query or fragment; é becomes its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(requests[1].target, c.path);
    EXPECT_EQ(requests[1].header("Host"), kHost);
    // Exactly these three header names, in this order.
    EXPECT_EQ(requests[1].headerNames(), (std::vector<std::string>{"accept", "accept-encoding", "host"}));
    EXPECT_EQ(requests[1].header("Accept"), "*/*");
  }
}

// No fixture and no network: this checks only how the URL is built from a parsed base URL.
TEST(ImageStorageURL, TakesOnlySchemeAndHostOfTheBaseURL) {
  const struct {
    std::string base;
    std::optional<std::string> url;
  } cases[] = {
      {"https://user:pw@backend.lumora.test:8443/base/path?q=1#frag",
       "https://backend.lumora.test/storage/v1/object/public/lumoral-images//a%20b/c.png"},
      {"http://[::1]:8080", "http://[::1]/storage/v1/object/public/lumoral-images//a%20b/c.png"},
      {"file:///var/images", std::nullopt},  // no host
  };
  for (const auto& c : cases) {
    const auto base = platform::net::URL::parse(c.base);
    ASSERT_TRUE(base) << c.base;
    // Space is percent-encoded and the slash kept, as in the download test above.
    const auto url = lumora::imageStorageURL(*base, "a b/c.png");
    // A base URL without a host gives no URL at all.
    EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.url) << c.base;
  }
}

// The fetch runs on the shared pool: started from the main actor, it goes on from the backend's answer to the
// download while the main actor's thread is blocked.
TEST_F(FetchRandomImage, RunsOnTheSharedPoolNotOnTheCallersActor) {
  auto& mainActor = platform::tasks::MainActor::shared();
  // Runs the main actor's thread for the length of the test and stops it at scope end, also when
  // an assertion returns early.
  struct Running {
    Running() { platform::tasks::MainActor::shared().runInBackground(); }
    ~Running() { platform::tasks::MainActor::shared().stopBackground(); }
  } running;
  server->clearRequests();
  // Holds the backend's reply until it is opened.
  auto answer = std::make_shared<lumora::test::Gate>();
  server->on("POST", kRpcPath, Reply(200, record(3, "a.png"), "application/json", {}, answer));
  server->on("GET", bucketPath("a.png"), Reply(200, "png", "image/png"));

  // Started on the main actor's executor; the future yields the FetchResult once the fetch
  // finishes.
  auto result = asio::co_spawn(mainActor.executor(), SupabaseClient::shared().fetchRandomImage(std::nullopt),
                               asio::use_future);
  // The POST has arrived, but its reply is held by the gate.
  ASSERT_TRUE(server->waitForRequests(1));  // the backend call waits for the gate
  std::promise<bool> sawDownload;
  // This task blocks the main actor's thread in waitForRequests(2) after opening the gate. The GET
  // can only arrive if the fetch goes on from the reply on another thread.
  asio::post(mainActor.executor(), [&] {
    answer->open();
    sawDownload.set_value(server->waitForRequests(2));
  });
  EXPECT_TRUE(sawDownload.get_future().get());
  EXPECT_EQ(result.get().imageId, 3);
}

// Runs in the death test's child, where the shared instance has not been used yet, so its first
// use reads this bundle path.
void FetchRandomImage::withoutOfflineImages() {
  lumora::test::TempDir bundle;  // no identifier and no images
  // Info.json alone, so the bundle has no OfflineImages.
  bundle.write("Info.json", R"({"AppGroupIdentifier": "group.test", "WidgetKind": "kind.test"})");
  setenv("LUMORA_BUNDLE_PATH", bundle.path().c_str(), 1);
  platform::log::ScopedCapture capture(Level::debug, /*showPrivate=*/true);

  const struct {
    const char* name;
    Reply rpc;
    Reply download;
    bool storageReachable;
  } cases[] = {
      {"backend error status", Reply(500, R"({"message":"boom"})"), Reply(), true},
      {"download 404", Reply(200, record(8, "a.png")), Reply(404), true},
      {"storage unreachable", Reply(200, record(8, "a.png")), Reply(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->on("POST", kRpcPath, c.rpc);
    server->on("GET", bucketPath("a.png"), c.download);
    route(true, c.storageReachable);
    // Cleared per case, so the lines checked below belong to this fetch only.
    capture.sink().clear();
    const FetchResult result = fetch(std::vector<std::int64_t>{1});
    // With no offline image there are no bytes, yet the result is still marked offline and has no
    // id.
    EXPECT_EQ(result.imageData, std::nullopt) << describe(result);
    EXPECT_TRUE(result.isFromOffline);
    EXPECT_EQ(result.imageId, std::nullopt);

    const auto lines = fetchLines(capture.sink());
    // At least three lines: kAttempt, kFailed and kNoOffline.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2].format, kFailed);
    EXPECT_EQ(lines.back().format, kNoOffline);
    EXPECT_EQ(lines.back().level, Level::error);
    EXPECT_TRUE(lines.back().args.empty());
    EXPECT_EQ(lines.back().subsystem, "Travique");
    // The offline store (created at the first failure) logs between the two lines.
    const auto all = capture.sink().records();
    // The offline store's first line must come after the failure line, since the store is created
    // only at the first failure.
    const auto firstStoreLine = std::find_if(
        all.begin(), all.end(), [](const auto& r) { return r.category == "OfflineImageManager"; });
    EXPECT_LT(indexOf(all, kFailed), static_cast<std::size_t>(firstStoreLine - all.begin()));
    EXPECT_LT(indexOf(all, "No offline images available"), indexOf(all, kNoOffline));
  }
}

// Two fetches, without and with a category list, both answered with id 11.
void FetchRandomImage::withOnlySuccessfulFetches() {
  platform::log::ScopedCapture capture(Level::debug);
  server->on("POST", kRpcPath, Reply(200, record(11, "a.png")));
  server->on("GET", bucketPath("a.png"), Reply(200, "png", "image/png"));
  for (const IDs& ids : {IDs(), IDs(std::vector<std::int64_t>{2})}) {
    const FetchResult result = fetch(ids);
    EXPECT_FALSE(result.isFromOffline) << describe(result);
    EXPECT_EQ(result.imageId, 11);
  }
  // No line from the offline store means it was never created.
  EXPECT_EQ(capture.sink().records("OfflineImageManager").size(), 0u);
  // Three lines per fetch, with no failure line in between.
  EXPECT_EQ(formats(fetchLines(capture.sink())),
            (std::vector<std::string>{kAttempt, kSucceeded, kDownloaded, kAttempt, kSucceeded, kDownloaded}));
}

// Runs the body in a child process and expects exit code 0; the empty pattern accepts any output
// on stderr.
TEST_F(FetchRandomImageDeathTest, WithoutOfflineImagesEveryFailureGivesNoBytes) {
  EXPECT_EXIT(lumora::test::runChecksAndExit(withoutOfflineImages), ::testing::ExitedWithCode(0), "");
}

// Needs a child process, because the parent's shared instance may already have created the offline
// store during the earlier failure cases.
TEST_F(FetchRandomImageDeathTest, SuccessfulFetchesNeverCreateTheOfflineStore) {
  EXPECT_EXIT(lumora::test::runChecksAndExit(withOnlySuccessfulFetches), ::testing::ExitedWithCode(0), "");
}

}  // namespace
