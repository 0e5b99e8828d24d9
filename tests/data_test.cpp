/*
 * Tests the JSON decoding of the image and category records, their coding keys, the conversion of
 * the error enum to a coded error, and the process-wide data client. Decoding cases go through
 * decodeError, which turns a thrown DecodingError into a returned value, so a table of inputs can
 * be checked against an expected error kind and coding path. The client tests run inside child
 * processes because the shared instance is built once per process from environment variables and
 * bundle settings. One child checks that an unparseable base URL stops the process. The other
 * checks that concurrent first uses yield one instance and one start line, then calls a loopback
 * HTTPS backend and confirms the key never reaches the log.
 */
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "data/LumoDBError.hpp"
#include "data/Records.hpp"
#include "data/SupabaseClient.hpp"
#include "platform/log/Logger.hpp"
#include "support/ChildChecks.hpp"
#include "support/Fixtures.hpp"
#include "support/LoopbackBackend.hpp"

namespace json = platform::json;
using json::DecodingError;
using lumora::CategoryItem;
using lumora::ImageResponse;
using lumora::LumoDBError;
using lumora::SupabaseClient;

namespace {

// Returns the decoder's error, or nullopt when decoding succeeds. Only DecodingError is caught, so
// any other exception escapes and fails the test. When out is given, a successful result is placed
// into it; on failure out keeps whatever it held before.
template <class T>
std::optional<DecodingError> decodeError(const std::string& text, std::optional<T>* out = nullptr) {
  try {
    T value = json::decode<T>(platform::Data(std::string_view(text)));
    if (out) out->emplace(std::move(value));
    return std::nullopt;
  } catch (const DecodingError& e) {
    return e;
  }
}

}  // namespace

TEST(ImageResponse, Decoding) {
  using Kind = DecodingError::Kind;
  // An empty kind means the text must decode. The path is the coding path the error must report,
  // and it is empty when the failure is at the top level rather than at a member.
  struct Case {
    std::string text;
    std::optional<Kind> kind;  // none: decodes
    std::vector<std::string> path = {};
  };
  // Unknown keys such as "extra" and "ID" are ignored, and key matching is case-sensitive. The
  // expected paths show that the first failing member is reported, in the order id, image_url,
  // likes_count, dislikes_count. For example, with image_url missing and likes_count of the wrong
  // type, the error is keyNotFound at image_url. Integers one past either end of the 64-bit range
  // are rejected. Decimals are rejected once their magnitude exceeds 2^53, even where the value is
  // exact.
  const std::vector<Case> cases = {
      {R"({"id":7,"image_url":"a.jpg","likes_count":3,"dislikes_count":1,"extra":{"x":[1]},"ID":"no"})",
       std::nullopt},
      {R"({"id":7,"image_url":"a.jpg","dislikes_count":1})", Kind::keyNotFound, {"likes_count"}},
      {R"({"id":7,"image_url":"a.jpg","likes_count":3,"dislikes_count":null})", Kind::valueNotFound,
       {"dislikes_count"}},
      {R"({"id":"7","image_url":"a.jpg","likes_count":3,"dislikes_count":1})", Kind::typeMismatch, {"id"}},
      {R"({"id":9223372036854775808,"image_url":"a.jpg","likes_count":3,"dislikes_count":1})",
       Kind::dataCorrupted, {"id"}},
      // The ends of the 64-bit range, and whole numbers written as decimals: exact up to 2^53 only.
      {R"({"id":-9223372036854775809,"image_url":"a.jpg","likes_count":3,"dislikes_count":1})",
       Kind::dataCorrupted, {"id"}},
      {R"({"id":-9223372036854776832,"image_url":"a.jpg","likes_count":3,"dislikes_count":1})",
       Kind::dataCorrupted, {"id"}},
      {R"({"id":7,"image_url":"a.jpg","likes_count":-9223372036854775809,"dislikes_count":1})",
       Kind::dataCorrupted, {"likes_count"}},
      {R"({"id":7,"image_url":"a.jpg","likes_count":3,"dislikes_count":18446744073709551616})",
       Kind::dataCorrupted, {"dislikes_count"}},
      {R"({"id":9007199254740991.0,"image_url":"a.jpg","likes_count":-9.007199254740991e15,"dislikes_count":1})",
       std::nullopt},
      {R"({"id":9007199254740993.0,"image_url":"a.jpg","likes_count":3,"dislikes_count":1})",
       Kind::dataCorrupted, {"id"}},
      {R"({"id":-9.223372036854775808e18,"image_url":"a.jpg","likes_count":3,"dislikes_count":1})",
       Kind::dataCorrupted, {"id"}},
      {R"({"id":7,"image_url":5,"likes_count":3,"dislikes_count":1})", Kind::typeMismatch, {"image_url"}},
      {R"({"ID":7,"image_url":"a.jpg","likes_count":3,"dislikes_count":1})", Kind::keyNotFound, {"id"}},
      {R"({"id":7,"imageUrl":"a.jpg","likes_count":3,"dislikes_count":1})", Kind::keyNotFound, {"image_url"}},
      {R"({"likes_count":3,"dislikes_count":1})", Kind::keyNotFound, {"id"}},
      {R"({"id":7,"likes_count":"three"})", Kind::keyNotFound, {"image_url"}},
      {R"([{"id":7,"image_url":"a.jpg","likes_count":3,"dislikes_count":1}])", Kind::typeMismatch, {}},
      {"null", Kind::valueNotFound, {}},
      {"[]", Kind::typeMismatch, {}},
  };
  // The ASSERT stops at the first case whose success or failure is wrong, and prints the text
  // along with the error message. The kind and path checks that follow run only for cases expected
  // to fail.
  for (const auto& c : cases) {
    std::optional<ImageResponse> record;
    const auto error = decodeError<ImageResponse>(c.text, &record);
    ASSERT_EQ(error.has_value(), c.kind.has_value()) << c.text << (error ? std::string(": ") + error->what() : "");
    if (!error) continue;
    EXPECT_EQ(error->kind(), *c.kind) << c.text;
    EXPECT_EQ(error->codingPath(), c.path) << c.text;
    // A non-empty path must also appear in the message as the quoted key name. For example, the
    // missing-key case must mention "likes_count" with its quotes.
    if (!c.path.empty()) {
      EXPECT_NE(std::string(error->what()).find('"' + c.path.back() + '"'), std::string::npos) << error->what();
    }
  }

  // Values are taken unchanged.
  std::optional<ImageResponse> record;
  // INT64_MIN written as an integer decodes, while the same value written as
  // -9.223372036854775808e18 fails in the table above, so only the decimal form is limited. An
  // empty URL and negative counts are accepted as they are.
  ASSERT_FALSE(decodeError<ImageResponse>(
      R"({"id":-9223372036854775808,"image_url":"","likes_count":-1,"dislikes_count":-2})", &record));
  EXPECT_EQ(record->id, INT64_MIN);
  EXPECT_EQ(record->image_url, "");
  EXPECT_EQ(record->likes_count, -1);
  EXPECT_EQ(record->dislikes_count, -2);
}

TEST(CategoryItem, DecodingEqualityAndHashing) {
  std::optional<CategoryItem> item;
  // A missing description and an explicit null both give nullopt. An empty string stays a present,
  // empty description.
  ASSERT_FALSE(decodeError<CategoryItem>(R"({"id":3,"name":"Nature"})", &item));
  EXPECT_EQ(item->description, std::nullopt);
  ASSERT_FALSE(decodeError<CategoryItem>(R"({"id":3,"name":"Nature","description":null})", &item));
  EXPECT_EQ(item->description, std::nullopt);
  ASSERT_FALSE(decodeError<CategoryItem>(R"({"id":3,"name":"Nature","description":""})", &item));
  EXPECT_EQ(item->description, "");
  // The first id lies below INT64_MIN, the second above INT64_MAX, and the third is a decimal
  // beyond 2^53. Each must fail with the path id, whatever the error kind.
  for (const char* text :
       {R"({"id":-9223372036854775809,"name":"Nature"})", R"({"id":9.3e18,"name":"Nature"})",
        R"({"id":9007199254740993.0,"name":"Nature"})"}) {
    const auto error = decodeError<CategoryItem>(text);
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->codingPath(), std::vector<std::string>{"id"}) << text;
  }
  // A wrong type in the optional description still fails; it does not fall back to nullopt.
  const auto error = decodeError<CategoryItem>(R"({"id":3,"name":"Nature","description":5})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->codingPath(), std::vector<std::string>{"description"});
  // name is required, so its absence fails even when description is present.
  EXPECT_TRUE(decodeError<CategoryItem>(R"({"id":3,"description":"d"})"));

  // a and b differ only in name and description, yet they compare equal and hash alike. a and c
  // differ only in id and compare unequal. So equality and hashing follow id here, and the set
  // keeps two elements, ids 1 and 2.
  const CategoryItem a{1, "Nature", "green"}, b{1, "City", std::nullopt}, c{2, "Nature", "green"};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<CategoryItem>{}(a), std::hash<CategoryItem>{}(b));
  EXPECT_NE(a, c);
  EXPECT_EQ((std::unordered_set<CategoryItem>{a, b, c}.size()), 2u);
}

// Keys resolve only from their exact snake_case string. No integer maps to a key of either type,
// and description is known to CategoryItem's keys but not to ImageResponse's.
TEST(CodingKeys, LookupIsByExactStringOnly) {
  using IK = ImageResponse::CodingKeys;
  using CK = CategoryItem::CodingKeys;
  EXPECT_EQ(json::codingKey<CK>("description"), CK::description);
  EXPECT_EQ(json::codingKey<IK>("description"), std::nullopt);
  EXPECT_EQ(json::codingKey<IK>("image_url"), IK::image_url);
  EXPECT_EQ(json::codingKey<IK>("IMAGE_URL"), std::nullopt);
  EXPECT_EQ(json::codingKey<IK>("imageUrl"), std::nullopt);
  for (int i : {0, 1, 3, -1}) {
    EXPECT_EQ(json::codingKey<IK>(i), std::nullopt);
    EXPECT_EQ(json::codingKey<CK>(i), std::nullopt);
  }
  // The keys carry no integer value, their string value is the member name, and their hash equals
  // the hash of that name as a string_view.
  EXPECT_EQ(json::intValue(IK::id), std::nullopt);
  EXPECT_EQ(json::stringValue(IK::dislikes_count), "dislikes_count");
  EXPECT_EQ(std::hash<IK>{}(IK::likes_count), std::hash<std::string_view>{}("likes_count"));
}

TEST(LumoDBError, CodesDomainAndGenericDescription) {
  // Each value's code is its position in this list, from 0 to 4. The description embeds the domain
  // and that code, so networkUnavailable gives code 4 and a description ending in "error 4.)". The
  // inner loop checks that the five values are pairwise distinct.
  const std::vector<LumoDBError> all = {LumoDBError::emptyBucket, LumoDBError::imageFetchFailed,
                                        LumoDBError::urlConversionFailed, LumoDBError::categoriesFetchFailed,
                                        LumoDBError::networkUnavailable};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto error = lumora::toError(all[i]);
    EXPECT_EQ(error.code(), static_cast<long>(i));
    EXPECT_EQ(error.domain(), "LumoraWidgetExtension.LumoDBError");
    EXPECT_EQ(error.localizedDescription(),
              "The operation couldn\u2019t be completed. (LumoraWidgetExtension.LumoDBError error " +
                  std::to_string(i) + ".)");
    for (std::size_t j = 0; j < all.size(); ++j) EXPECT_EQ(all[i] == all[j], i == j);
  }
  // The converted error can be thrown and caught as platform::Error, and it keeps its code.
  try {
    throw lumora::toError(LumoDBError::imageFetchFailed);
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.code(), 1);
  }
}

// The process-wide instance is created once per process, so these run in child processes of their own.
class SupabaseClientDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for each death test. The child therefore
  // starts without the shared instance already built and without threads left by earlier tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first call to shared() with an unparseable base URL must write exactly this line to stderr
// and exit with status 2. The anchors in the pattern allow no other output.
TEST_F(SupabaseClientDeathTest, BaseURLThatDoesNotParseStopsTheProcess) {
  EXPECT_EXIT(
      {
        setenv("LUMORA_BASE_URL", "not a url", 1);
        setenv("LUMORA_ANON_KEY", "test-key", 1);
        (void)SupabaseClient::shared();
      },
      ::testing::ExitedWithCode(2), "^Invalid Supabase URL: not a url\n$");
}

namespace {

// The key is three dot-separated runs of repeated characters; the log checks below search for it
// whole.
const std::string kAnonKey = std::string(36, 'k') + "." + std::string(127, 'e') + "." + std::string(43, 'y');

void checkConcurrentFirstUse();

// In the child: first uses at once from pool tasks and the main actor, then calls through the instance's client
// to an HTTPS loopback backend named in the bundle's settings and reached through the environment's settings.
[[noreturn]] void concurrentFirstUse() { lumora::test::runChecksAndExit(checkConcurrentFirstUse); }

// Runs in the child process and leaves the environment changed, which is harmless because the
// child exits afterwards.
void checkConcurrentFirstUse() {
  using lumora::test::LoopbackBackend;
  using lumora::test::Reply;
  LoopbackBackend server(LoopbackBackend::Scheme::https);
  // The feedback RPC answers 204 with no body. The random-image RPC answers 500 with a body that
  // echoes the key, so the failure's description carries the key toward the caller's log line
  // below.
  server.on("POST", "/rest/v1/rpc/increment_image_feedback_count", Reply(204, "", "text/plain"));
  server.on("POST", "/rest/v1/rpc/get_random_image", Reply(500, "you sent " + kAnonKey, "text/plain"));

  lumora::test::TempDir bundle;  // no identifier
  bundle.write("Info.json", R"({"SupabaseURL": "https://backend.lumora.test", "SupabaseAnonKey": ")" + kAnonKey +
                                R"(", "AppGroupIdentifier": "group.test", "WidgetKind": "kind.test"})");
  setenv("LUMORA_BUNDLE_PATH", bundle.path().c_str(), 1);
  // Unset so that the bundle's settings, not values left in the environment, supply the URL and
  // key.
  unsetenv("LUMORA_BASE_URL");
  unsetenv("LUMORA_ANON_KEY");
  // The .test host name in the bundle does not resolve. LUMORA_CONNECT_TO routes its port 443 to
  // the loopback server, and LUMORA_CA_FILE names the test certificate authority used for the TLS
  // connection.
  setenv("LUMORA_CONNECT_TO", server.connectTo("backend.lumora.test", 443).c_str(), 1);
  setenv("LUMORA_CA_FILE", lumora::test::testTls().caFile.c_str(), 1);

  // Captures every record from debug level up with private arguments shown, so the key search
  // covers everything that could be written.
  platform::log::ScopedCapture capture(platform::log::Level::debug, /*showPrivate=*/true);
  auto& mainActor = platform::tasks::MainActor::shared();
  // The main actor runs on its own thread so that the task spawned on its executor, and the
  // blocking wait on it below, can complete.
  mainActor.runInBackground();

  // Two timeline tasks on the pool (it has at least two threads), the intent on the main actor, and plain
  // threads, all released at once.
  constexpr int kPoolTasks = 2, kThreads = 5;
  // There are eight participants: two pool tasks, one main-actor task and five threads. Each
  // blocks in arrive_and_wait until all have arrived, so their first calls to shared() start
  // together.
  std::barrier start(kPoolTasks + 1 + kThreads);
  std::vector<std::future<const SupabaseClient*>> seen;
  auto use = [&start]() -> platform::tasks::Task<const SupabaseClient*> {
    start.arrive_and_wait();
    co_return &SupabaseClient::shared();
  };
  for (int i = 0; i < kPoolTasks; ++i)
    seen.push_back(asio::co_spawn(platform::tasks::sharedPool(), use(), asio::use_future));
  seen.push_back(asio::co_spawn(mainActor.executor(), use(), asio::use_future));
  for (int i = 0; i < kThreads; ++i) {
    seen.push_back(std::async(std::launch::async, [&start] {
      start.arrive_and_wait();
      return &SupabaseClient::shared();
    }));
  }
  const SupabaseClient* first = seen[0].get();
  // Every future must yield the same address as the first.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].get(), first);

  const auto lines = capture.sink().records("SupabaseClient");
  // Exactly one start line shows that the initializer ran once, despite eight concurrent first
  // uses.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].format, "SupabaseClient initialized with network monitoring");
  EXPECT_EQ(lines[0].level, platform::log::Level::info);
  EXPECT_EQ(lines[0].subsystem, "Travique");

  const SupabaseClient& shared = SupabaseClient::shared();
  EXPECT_EQ(shared.baseURL.host(), "backend.lumora.test");
  EXPECT_EQ(shared.monitorQueue->label(), "NetworkMonitor");
  // The network monitor must be bound to the client's own monitor queue, not just any queue with
  // the same label.
  EXPECT_EQ(shared.networkMonitor->queue(), shared.monitorQueue);

  // The feedback call from the main actor, then a failing call from the pool.
  const std::map<std::string, platform::json::Value> feedback = {{"p_image_id", 42}, {"p_feedback_type", "like"}};
  // std::map keeps its keys sorted, which is why the expected body below lists p_feedback_type
  // before p_image_id.
  const auto response = platform::tasks::blockingWait(
      mainActor.executor(), shared.client->rpc("increment_image_feedback_count", feedback).execute());
  EXPECT_EQ(response.status(), 204);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), "backend.lumora.test");
  // The key travels in the Apikey header, which is the only place the server echoes it from.
  EXPECT_EQ(server.requests()[0].header("Apikey"), kAnonKey);
  EXPECT_EQ(server.requests()[0].body, R"({"p_feedback_type":"like","p_image_id":42})");

  using Params = std::map<std::string, std::optional<std::vector<std::int64_t>>>;
  // single() asks for one row, and the 500 reply makes execute throw. Logging the error's
  // description then checks that the echoed key stays out of the log text even on this path.
  try {
    platform::tasks::blockingWait(shared.client->rpc("get_random_image", Params{{"category_ids", std::nullopt}})
                                      .single()
                                      .execute<ImageResponse>());
    ADD_FAILURE() << "status 500 succeeded";
  } catch (const platform::Error& e) {
    const platform::log::Logger logger("test", "Caller");
    LOG_ERROR(logger, "RPC call failed: %s", e.localizedDescription());
  }

  // Nothing written to the log holds the key, even with private text shown.
  for (const auto& record : capture.sink().records()) {
    EXPECT_EQ(record.message.find(kAnonKey), std::string::npos) << record.message;
    for (const auto& arg : record.args)
      if (arg.isText()) {
        EXPECT_EQ(arg.text().find(kAnonKey), std::string::npos) << arg.text();
      }
  }
  // At least the start line and the caller's error line must have been captured, so the search
  // above did not run over an empty log.
  EXPECT_GE(capture.sink().records().size(), 2u);
}

}  // namespace

TEST_F(SupabaseClientDeathTest, ConcurrentFirstUseMakesOneInstanceAndOneStartLine) {
  // The checks run in the child; the parent sees only its exit status and requires 0.
  EXPECT_EXIT(concurrentFirstUse(), ::testing::ExitedWithCode(0), "");
}
