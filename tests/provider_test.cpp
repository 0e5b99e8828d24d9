/*
 * Tests the widget Provider against a loopback backend. The backend's host name is routed to a
 * local server, and environment variables are set before any process-wide instance reads them.
 * Preferences are a JSON file under a temporary config home; each test writes or removes it to
 * choose the categories sent in the RPC body. The tests cover the parsing of category IDs,
 * immediate placeholder and snapshot entries, the entry built for each fetch outcome, overlapping
 * timeline requests, and two child-process runs. Those runs cover a bare environment and a data
 * service that cannot be built. Each check reads log records by format and level.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/Settings.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/NetworkSettings.hpp"
#include "support/ChildChecks.hpp"
#include "support/Fixtures.hpp"
#include "support/LoopbackBackend.hpp"
#include "widget/Provider.hpp"

namespace {

using namespace std::chrono_literals;
using lumora::FetchResult;
using lumora::LumoraEntry;
using lumora::Provider;
using lumora::test::Gate;
using lumora::test::LoopbackBackend;
using lumora::test::Reply;
using lumora::test::TempDir;
using platform::log::Level;
using platform::widgetkit::Timeline;
using platform::widgetkit::TimelineProviderContext;
using platform::widgetkit::TimelineReloadPolicy;
using platform::widgetkit::WidgetFamily;

// Requests for the backend's host go to the loopback server of the running test (connect-to).
constexpr const char* kBackendHost = "backend.lumora.test";
// kStoragePath is a prefix; each test appends the file name the RPC row names to form the download
// path.
const std::string kRpcPath = "/rest/v1/rpc/get_random_image";
const std::string kStoragePath = "/storage/v1/object/public/lumoral-images//";

// A function-local static, so one config home exists for the whole process and outlives every test
// that writes preferences into it.
const TempDir& configHome() {
  static const TempDir dir;
  return dir;
}

// Set before the first use of the process-wide instances, which read them once.
class ProviderEnvironment : public ::testing::Environment {
 public:
  // Google Test runs global environments before any test, so these values are in place before the
  // first shared instance reads them.
  void SetUp() override {
    setenv("LUMORA_BASE_URL", (std::string("http://") + kBackendHost).c_str(), 1);
    setenv("LUMORA_ANON_KEY", "test-anon-key", 1);
    setenv("XDG_CONFIG_HOME", configHome().path().c_str(), 1);
  }
};
// Registering at static initialization means no test main needs to know about this environment.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProviderEnvironment);

// The app group's preferences file; none removes it.
void writePreferences(const std::optional<std::string>& json) {
  // The file sits at <config home>/<app group>/preferences.json; a nullopt removes it, so "no
  // preferences file" is a real missing file.
  const auto relative = std::filesystem::path(lumora::Settings::shared().appGroup) / "preferences.json";
  if (json)
    configHome().write(relative, *json);
  else
    std::filesystem::remove(configHome().path() / relative);
}

// One backend row with the two fields the provider uses (id and image_url) plus count fields.
std::string imageRecord(std::int64_t id, const std::string& imageURL) {
  return nlohmann::json{{"id", id}, {"image_url", imageURL}, {"likes_count", 3}, {"dislikes_count", 1}}.dump();
}

struct Line {
  Level level;
  std::string format;
  friend bool operator==(const Line&, const Line&) = default;
};
// Lets Google Test print a mismatched Line as "level: format" instead of raw bytes.
void PrintTo(const Line& line, std::ostream* os) { *os << platform::log::levelName(line.level) << ": " << line.format; }

std::vector<Line> providerLines(const platform::log::MemorySink& sink) {
  std::vector<Line> out;
  for (const auto& r : sink.records("Provider")) out.push_back({r.level, r.format});
  return out;
}

// The arguments of the one Provider line with this format, as text.
std::vector<std::string> argumentsOf(const platform::log::MemorySink& sink, std::string_view format) {
  for (const auto& r : sink.records("Provider")) {
    if (r.format != format) continue;
    std::vector<std::string> out;
    for (const auto& a : r.args)
      out.push_back(a.isText() ? a.text() : std::holds_alternative<bool>(a.value) ? (a.flag() ? "true" : "false")
                                                                                  : std::to_string(a.number()));
    return out;
  }
  return {"<no such line>"};
}

const std::string kFetching = "Fetching lumora entry with offline fallback...";
const std::string kSelected = "Selected category IDs for RPC: %s";
const std::string kNilDefaults =
    "App Group UserDefaults is nil. This may be a preview, test, or misconfigured context.";
const std::string kOnline = "Successfully loaded online image, ID: %lld, size: %ld bytes";
const std::string kOffline = "Successfully loaded offline image, size: %ld bytes";
const std::string kNoImage = "Failed to load any image (both online and offline failed)";

// What a completion saw: each call counted, the first one's timeline and the moment it arrived.
class CompletionProbe {
 public:
  platform::widgetkit::TimelineCompletion<LumoraEntry> completion() {
    return [this](Timeline<LumoraEntry> timeline) {
      // The time is taken inside the completion, so it bounds when the timeline was delivered.
      const auto at = platform::now();
      if (calls_.fetch_add(1) == 0) promise_.set_value({std::move(timeline), at});
    };
  }
  int calls() const { return calls_.load(); }
  bool done() const { return future_.wait_for(0s) == std::future_status::ready; }
  // The timeline and the time taken in the completion; fails the test when none arrives in time.
  std::pair<Timeline<LumoraEntry>, platform::Date> wait() {
    // A 30-second limit turns a lost completion into a thrown error instead of a hung test.
    if (future_.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no timeline arrived");
    return future_.get();
  }

 private:
  std::atomic<int> calls_{0};
  std::promise<std::pair<Timeline<LumoraEntry>, platform::Date>> promise_;
  // Initialised from promise_, which must stay declared above it, since members are built in
  // declaration order.
  std::future<std::pair<Timeline<LumoraEntry>, platform::Date>> future_ = promise_.get_future();
};

// A one-entry timeline that reloads one minute after a moment in [earliest, latest], with the entry dated
// in the same span.
void expectOneEntryReloadingAMinuteAfter(const Timeline<LumoraEntry>& timeline, platform::Date earliest,
                                         platform::Date latest) {
  // With earliest at 100 s and latest at 102 s, the reload must fall within 160 s to 162 s, and
  // the entry date within 100 s to 101–102 s, at least a minute before the reload.
  ASSERT_EQ(timeline.entries.size(), 1u);
  ASSERT_EQ(timeline.policy.kind(), TimelineReloadPolicy::Kind::after);
  const platform::Date reload = *timeline.policy.date();
  EXPECT_LE(earliest + 1min, reload);
  EXPECT_LE(reload, latest + 1min);
  const platform::Date entryDate = timeline.entries[0].date;
  EXPECT_LE(earliest, entryDate);
  EXPECT_LE(entryDate + 1min, reload);
}

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test routes the backend host's port 80 to this test's own server, so requests never
    // leave the machine.
    platform::net::NetworkSettings::setCurrent({.connectTo = {server.connectTo(kBackendHost, 80)}, .caFile = {}});
  }

  LumoraEntry fetchEntry() { return platform::tasks::blockingWait(Provider::fetchEntryWithOfflineFallback()); }

  LoopbackBackend server;
  // showPrivate true records private arguments as their values, so argumentsOf can compare them.
  platform::log::ScopedCapture capture{Level::debug, /*showPrivate=*/true};
};

// The cases show an optional single leading sign, leading zeros allowed, ASCII digits only with
// nothing around them, and the full int64 range with any overflow rejected.
TEST(ParseCategoryID, DecimalRule) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::string text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"12", 12},
      {"+5", 5},
      {"-3", -3},
      {"007", 7},
      {"-0", 0},
      {"+0", 0},
      {"0", 0},
      {"-9223372036854775808", kMin},
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"-0009223372036854775808", kMin},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1 2", std::nullopt},
      {"- 1", std::nullopt},
      {"\t1", std::nullopt},
      {"1.0", std::nullopt},
      {"1,000", std::nullopt},
      {"0x1F", std::nullopt},
      {"1e3", std::nullopt},
      {"abc", std::nullopt},
      {"\xEF\xBC\x91\xEF\xBC\x92", std::nullopt},  // full-width 12
      {"\xD9\xA3", std::nullopt},                  // Arabic-Indic 3
      {"\xE0\xA5\xAA", std::nullopt},              // Devanagari 4
      {std::string("1\0", 2), std::nullopt},
      {"9223372036854775808", std::nullopt},    // 2^63
      {"-9223372036854775809", std::nullopt},   // -2^63 - 1
      {"92233720368547758070", std::nullopt},   // overflows in the multiplication
      {"18446744073709551616", std::nullopt},   // 2^64 would wrap to 0
      {"-18446744073709551617", std::nullopt},  // wraps to a small value if unchecked
  };
  for (const auto& c : cases) EXPECT_EQ(lumora::parseCategoryID(c.text), c.expected) << '"' << c.text << '"';
}

TEST_F(ProviderTest, PlaceholderAndSnapshotAnswerAtOnceWithThePreviewAndTouchNothingElse) {
  // A read of the preferences would log that they are not a JSON object.
  writePreferences("not json");
  const Provider provider;
  std::vector<Line> expected = {{Level::info, "Provider initialized."}};
  std::vector<std::vector<std::string>> expectedArgs;

  auto expectPreview = [](const LumoraEntry& entry, platform::Date before, platform::Date after) {
    EXPECT_EQ(entry.staticPreviewImageName, "WidgetPreviewImage");
    EXPECT_FALSE(entry.imageId || entry.imageURL || entry.imageData || entry.errorMessage || entry.isFromOffline);
    EXPECT_LE(before, entry.date);
    EXPECT_LE(entry.date, after);
  };
  // Every family in both preview states, so neither entry depends on either value.
  for (const WidgetFamily family : platform::widgetkit::kAllFamilies) {
    for (const bool isPreview : {false, true}) {
      SCOPED_TRACE(std::string(description(family)) + (isPreview ? " preview" : ""));
      const TimelineProviderContext context{.family = family, .isPreview = isPreview};
      auto before = platform::now();
      const LumoraEntry placeholder = provider.placeholder(context);
      expectPreview(placeholder, before, platform::now());

      std::optional<LumoraEntry> snapshot;
      std::thread::id snapshotThread;
      before = platform::now();
      // The snapshot must arrive before getSnapshot returns and on the calling thread; the asserts
      // below check both.
      provider.getSnapshot(context, [&](LumoraEntry entry) {
        snapshotThread = std::this_thread::get_id();
        snapshot = std::move(entry);
      });
      ASSERT_TRUE(snapshot) << "the snapshot was not given before getSnapshot returned";
      EXPECT_EQ(snapshotThread, std::this_thread::get_id());
      expectPreview(*snapshot, before, platform::now());

      // Three lines per pass: the placeholder request, the snapshot request, and the snapshot
      // branch taken.
      expected.push_back({Level::info, "Placeholder requested. Family: %s, isPreview: %{bool}d"});
      expected.push_back({Level::info, "Snapshot requested. Family: %s, isPreview: %{bool}d"});
      expected.push_back({Level::info, isPreview ? "Snapshot - isPreview is true, returning staticWidgetPreview."
                                                 : "Snapshot - isPreview is false, returning staticWidgetPreview "
                                                   "immediately."});
      const std::string flag = isPreview ? "true" : "false";
      expectedArgs.push_back({std::string(description(family)), flag});
    }
  }
  EXPECT_EQ(providerLines(capture.sink()), expected);
  std::vector<std::vector<std::string>> args;
  for (const auto& r : capture.sink().records("Provider")) {
    // Only the two "requested" lines carry arguments: a family description and a bool flag.
    if (r.args.empty()) continue;
    ASSERT_EQ(r.args.size(), 2u);
    EXPECT_FALSE(r.args[1].isText());
    args.push_back({r.args[0].text(), r.args[1].flag() ? "true" : "false"});
  }
  std::vector<std::vector<std::string>> doubled;  // placeholder and snapshot each log the same arguments
  for (const auto& a : expectedArgs) doubled.insert(doubled.end(), {a, a});
  EXPECT_EQ(args, doubled);
  // Record 0 is "Provider initialized."; record 1, the first placeholder line, shows that the
  // subsystem is the main bundle's identifier.
  EXPECT_EQ(capture.sink().records("Provider").at(1).subsystem, platform::Bundle::main().bundleIdentifier());

  // No preferences read, no offline image search, no data service, no request.
  for (const auto& r : capture.sink().records()) EXPECT_EQ(r.category, "Provider") << r.category << ": " << r.message;
  EXPECT_TRUE(server.requests().empty());
}

// The cases show that a missing file, key, array or any non-string element sends null and logs
// "None (fully random)". Strings that all fail parsing send an empty array with empty debug text.
// Duplicates are kept in order.
TEST_F(ProviderTest, CategorySelectionAsTheBackendReceivesIt) {
  const struct {
    const char* name;
    std::optional<std::string> preferences;  // none: no preferences file
    nlohmann::json categoryIDs;
    std::string debugText;
  } cases[] = {
      {"no preferences file", std::nullopt, nullptr, "None (fully random)"},
      {"key missing", R"({"other": ["1"]})", nullptr, "None (fully random)"},
      {"empty array", R"({"selectedCategoryIDs": []})", nullptr, "None (fully random)"},
      {"not an array", R"({"selectedCategoryIDs": "12"})", nullptr, "None (fully random)"},
      {"not all strings", R"({"selectedCategoryIDs": ["12", 5]})", nullptr, "None (fully random)"},
      {"only rejected strings", R"({"selectedCategoryIDs": ["word", "", " 1"]})", nlohmann::json::array(), ""},
      {"signs and zeros", R"({"selectedCategoryIDs": ["12", "+5", "-3", "007"]})", {12, 5, -3, 7},
       "12, 5, -3, 7"},
      {"duplicates kept, rejected dropped", R"({"selectedCategoryIDs": ["4", "x", "4", "-9223372036854775808"]})",
       {4, 4, std::numeric_limits<std::int64_t>::min()}, "4, 4, -9223372036854775808"},
  };
  // The backend fails, so every run ends with an offline image.
  server.on("POST", kRpcPath, Reply(500, R"({"message":"down"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Per-case reset, so each case sees only its own request and log lines.
    writePreferences(c.preferences);
    server.clearRequests();
    capture.sink().clear();

    const LumoraEntry entry = fetchEntry();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The body is exactly one key, so null and an empty array are told apart.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"category_ids", c.categoryIDs}}));
    EXPECT_EQ(providerLines(capture.sink()),
              (std::vector<Line>{{Level::info, kFetching}, {Level::debug, kSelected}, {Level::info, kOffline}}));
    EXPECT_EQ(argumentsOf(capture.sink(), kSelected), std::vector<std::string>{c.debugText});
    EXPECT_TRUE(entry.isFromOffline && entry.imageData);
  }
}

// The bytes of every bundled offline image are read first, so a fallback entry can be recognised
// by content.
TEST_F(ProviderTest, EntryForEachFetchOutcome) {
  writePreferences(std::nullopt);
  std::set<std::string> offlineImages;
  for (const char* type : {"jpg", "jpeg", "png"})
    for (const auto& path : platform::Bundle::main().paths(type, "OfflineImages"))
      offlineImages.insert(platform::readFile(path)->string());
  ASSERT_FALSE(offlineImages.empty());

  const struct {
    const char* name;
    Reply rpc;
    std::string file;
    Reply download;
    std::optional<std::int64_t> imageId;
    std::optional<std::string> bytes;  // none: one of the offline images
    bool isFromOffline;
    std::string logLine;
  } cases[] = {
      {"downloaded", Reply(200, imageRecord(42, "a.png")), "a.png", Reply(200, "png bytes", "image/png"), 42,
       "png bytes", false, kOnline},
      {"downloaded, empty", Reply(200, imageRecord(-7, "empty.png")), "empty.png", Reply(200, "", "image/png"), -7,
       "", false, kOnline},
      {"download fails after the backend named an image", Reply(200, imageRecord(9, "gone.png")), "gone.png",
       Reply(404, "no such object"), std::nullopt, std::nullopt, true, kOffline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case registers its own RPC answer and the download for the file that answer names.
    server.on("POST", kRpcPath, c.rpc);
    server.on("GET", kStoragePath + c.file, c.download);
    capture.sink().clear();
    const auto before = platform::now();

    const LumoraEntry entry = fetchEntry();

    EXPECT_LE(before, entry.date);
    EXPECT_LE(entry.date, platform::now());
    EXPECT_EQ(entry.imageId, c.imageId);
    ASSERT_TRUE(entry.imageData);
    if (c.bytes)
      EXPECT_EQ(entry.imageData->string(), *c.bytes);
    else
      EXPECT_TRUE(offlineImages.contains(entry.imageData->string()));
    EXPECT_EQ(entry.isFromOffline, c.isFromOffline);
    // The checks take an entry's date as lying between the request and its return.
    EXPECT_FALSE(entry.errorMessage || entry.imageURL || entry.staticPreviewImageName);
    EXPECT_EQ(providerLines(capture.sink()).back(), (Line{Level::info, c.logLine}));
    std::vector<std::string> args;
    // The online line carries the image ID, then the size; the offline line carries only the size.
    if (!c.isFromOffline) args.push_back(std::to_string(*c.imageId));
    args.push_back(std::to_string(entry.imageData->size()));
    EXPECT_EQ(argumentsOf(capture.sink(), c.logLine), args);
  }
}

// Results the data service does not produce today, built into entries all the same.
TEST(EntryFromFetchResult, RowsBeyondTheDataServicesOwnShapes) {
  platform::log::ScopedCapture capture(Level::debug, /*showPrivate=*/true);
  const platform::Data bytes(std::string_view("bytes"));
  const struct {
    const char* name;
    FetchResult result;
    std::optional<std::int64_t> imageId;
    std::optional<std::string> errorMessage;
    bool isFromOffline;
    Line line;
    std::vector<std::string> args;
  } cases[] = {
      {"online bytes without an id", {bytes, false, std::nullopt}, std::nullopt, std::nullopt, false,
       {Level::info, kOnline}, {"-1", "5"}},
      {"offline bytes with an id", {bytes, true, 3}, 3, std::nullopt, true, {Level::info, kOffline}, {"5"}},
      {"no bytes, not offline, with an id", {std::nullopt, false, 8}, std::nullopt,
       "Network error and no offline fallback", false, {Level::error, kNoImage}, {}},
      {"no bytes, offline", {std::nullopt, true, 8}, std::nullopt, "No offline images available", false,
       {Level::error, kNoImage}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    const LumoraEntry entry = lumora::entryFromFetchResult(c.result);
    EXPECT_EQ(entry.imageId, c.imageId);
    EXPECT_EQ(entry.imageData.has_value(), c.result.imageData.has_value());
    EXPECT_EQ(entry.errorMessage, c.errorMessage);
    EXPECT_EQ(entry.isFromOffline, c.isFromOffline);
    EXPECT_EQ(providerLines(capture.sink()), std::vector<Line>{c.line});
    EXPECT_EQ(argumentsOf(capture.sink(), c.line.format), c.args);
  }
}

TEST_F(ProviderTest, OverlappingTimelineRequestsCompleteIndependentlyEachOnce) {
  writePreferences(std::nullopt);
  // The gate holds the slow download at the server until it is opened.
  auto held = std::make_shared<Gate>();
  server.on("POST", kRpcPath, Reply(200, imageRecord(1, "slow.png")));
  server.on("GET", kStoragePath + "slow.png", Reply(200, "slow bytes", "image/png", {}, held));
  server.on("GET", kStoragePath + "fast.png", Reply(200, "fast bytes", "image/png"));
  const Provider provider;
  const TimelineProviderContext context{};

  // The first request's download is held at the server; the second request runs to its end meanwhile.
  CompletionProbe first, second;
  provider.getTimeline(context, first.completion());
  // Two requests, the RPC and the held download, show that the first fetch is parked mid-download.
  ASSERT_TRUE(server.waitForRequests(2));
  // The RPC answer is replaced, so the second fetch gets row 2 and the download that is not held.
  server.on("POST", kRpcPath, Reply(200, imageRecord(2, "fast.png")));
  const auto secondRequested = platform::now();
  provider.getTimeline(context, second.completion());
  const auto [secondTimeline, secondDone] = second.wait();
  // The second timeline arrived while the first was still held, so neither waits on the other.
  EXPECT_FALSE(first.done());
  EXPECT_EQ(first.calls(), 0);

  const auto released = platform::now();
  // Timestamp before opening, so the first reload must come at least a minute after the release.
  held->open();
  const auto [firstTimeline, firstDone] = first.wait();

  // Each reloads a minute after its own fetch finished: the first one not before its download was released.
  expectOneEntryReloadingAMinuteAfter(firstTimeline, released, firstDone);
  expectOneEntryReloadingAMinuteAfter(secondTimeline, secondRequested, secondDone);
  EXPECT_EQ(firstTimeline.entries[0].imageId, 1);
  EXPECT_EQ(firstTimeline.entries[0].imageData->string(), "slow bytes");
  EXPECT_EQ(secondTimeline.entries[0].imageId, 2);
  EXPECT_EQ(secondTimeline.entries[0].imageData->string(), "fast bytes");
  // Four requests: one RPC and one download for each timeline.
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(first.calls(), 1);
  EXPECT_EQ(second.calls(), 1);
}

// In a child process of its own: the process-wide instances see a bundle without identifier or offline
// images and no place for preferences.
void checkBareEnvironment() {
  TempDir bundle;
  bundle.write("Info.json", R"({"SupabaseURL": "http://backend.lumora.test", "SupabaseAnonKey": "k",)"
                            R"( "AppGroupIdentifier": "group.test", "WidgetKind": "kind.test"})");
  setenv("LUMORA_BUNDLE_PATH", bundle.path().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  LoopbackBackend server;  // answers the backend call with 404
  platform::net::NetworkSettings::setCurrent({.connectTo = {server.connectTo(kBackendHost, 80)}, .caFile = {}});
  platform::log::ScopedCapture capture(Level::debug, /*showPrivate=*/true);

  CompletionProbe probe;
  const auto requested = platform::now();
  // The Provider is a temporary gone before the wait, so the completion must not depend on the
  // object staying alive.
  Provider().getTimeline({}, probe.completion());
  const auto [timeline, done] = probe.wait();

  expectOneEntryReloadingAMinuteAfter(timeline, requested, done);
  const LumoraEntry& entry = timeline.entries.at(0);
  EXPECT_EQ(entry.errorMessage, "No offline images available");
  EXPECT_FALSE(entry.imageData || entry.imageId || entry.isFromOffline || entry.imageURL ||
               entry.staticPreviewImageName);
  ASSERT_EQ(server.requests().size(), 1u);
  // Only the RPC is requested: the 404 leaves no image to download.
  EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body), (nlohmann::json{{"category_ids", nullptr}}));
  EXPECT_EQ(providerLines(capture.sink()), (std::vector<Line>{{Level::info, "Provider initialized."},
                                                               {Level::info, kFetching},
                                                               {Level::error, kNilDefaults},
                                                               {Level::debug, kSelected},
                                                               {Level::error, kNoImage}}));
  EXPECT_EQ(argumentsOf(capture.sink(), kSelected), std::vector<std::string>{"None (fully random)"});
  // Without a bundle identifier, the subsystem falls back to "LumoraWidgetExtension".
  for (const auto& r : capture.sink().records("Provider")) EXPECT_EQ(r.subsystem, "LumoraWidgetExtension");
  EXPECT_EQ(probe.calls(), 1);
}

TEST(ProviderDeathTest, WithoutPreferencesOrOfflineImagesTheTimelineHoldsTheErrorEntry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the checks and must exit with code 0; the parent only reads that code.
  EXPECT_EXIT(lumora::test::runChecksAndExit(checkBareEnvironment), ::testing::ExitedWithCode(0), "");
}

// In a child process of its own: the data service cannot even be made (its settings lack the base URL), and
// the timeline still completes, once, with the entry for nothing loaded.
void checkTimelineWhoseFetchThrows() {
  // Info.json has no SupabaseURL, and LUMORA_BASE_URL is unset below, so the settings for the data
  // service lack a base URL.
  TempDir bundle;
  bundle.write("Info.json",
               R"({"SupabaseAnonKey": "k", "AppGroupIdentifier": "group.test", "WidgetKind": "k"})");
  setenv("LUMORA_BUNDLE_PATH", bundle.path().c_str(), 1);
  unsetenv("LUMORA_BASE_URL");
  // showPrivate is false here; the failure reason is still readable because it is logged as a
  // public argument.
  platform::log::ScopedCapture capture(Level::debug, /*showPrivate=*/false);

  CompletionProbe probe;
  const auto requested = platform::now();
  Provider().getTimeline({}, probe.completion());
  const auto [timeline, done] = probe.wait();

  expectOneEntryReloadingAMinuteAfter(timeline, requested, done);
  EXPECT_EQ(timeline.entries.at(0).errorMessage, "Network error and no offline fallback");
  EXPECT_FALSE(timeline.entries.at(0).imageData);
  const auto failed = argumentsOf(capture.sink(), "Timeline fetch failed: %{public}s");
  // When the line is absent, the streamed failed[0] is the "<no such line>" sentinel, which names
  // the problem.
  ASSERT_EQ(failed.size(), 1u) << failed[0];
  EXPECT_NE(failed[0].find("\"SupabaseURL\" is missing"), std::string::npos) << failed[0];
  EXPECT_EQ(probe.calls(), 1);
}

TEST(ProviderDeathTest, ATimelineWhoseFetchThrowsStillCompletesWithTheErrorEntry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lumora::test::runChecksAndExit(checkTimelineWhoseFetchThrows), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
