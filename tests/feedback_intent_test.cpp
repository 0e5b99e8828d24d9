/*
 * Tests the feedback intent and its RPC parameters: how parameters are set up and shared between
 * copies, the titles, the JSON and text forms of the parameters, and full runs against a loopback
 * HTTP backend. A run is started through the intent runner, as a button press would be. Its
 * outcome, the backend's requests and the log lines are then compared with the expected sequence
 * of performing, calling and success or failure lines built by the helpers. The fixture tests
 * share one backend, whose URL is put in the environment before the data service first reads it.
 * The first-press case runs in a child process so that the service is created fresh.
 */
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "intents/FeedbackRpcParams.hpp"
#include "intents/SubmitFeedbackIntent.hpp"
#include "platform/backend/Client.hpp"
#include "platform/intents/IntentRunner.hpp"
#include "platform/json/JSON.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/URLError.hpp"
#include "support/ChildChecks.hpp"
#include "support/LoopbackBackend.hpp"

namespace {

using lumora::FeedbackRpcParams;
using lumora::SubmitFeedbackIntent;
using lumora::test::Gate;
using lumora::test::LoopbackBackend;
using lumora::test::Reply;
using platform::intents::ControlStyle;
using platform::intents::IntentOutcome;
using platform::log::Level;
using platform::log::Record;
using platform::tasks::MainActor;
using namespace std::chrono_literals;

TEST(SubmitFeedbackIntent, InitialisersSetBothParameters) {
  // Default construction gives id 0 and an empty type.
  const SubmitFeedbackIntent empty;
  EXPECT_EQ(empty.imageId->wrappedValue(), 0);
  EXPECT_EQ(empty.feedbackType->wrappedValue(), "");

  const SubmitFeedbackIntent like(-9'000'000'000, "like");
  EXPECT_EQ(like.imageId->wrappedValue(), -9'000'000'000);
  EXPECT_EQ(like.feedbackType->wrappedValue(), "like");
  EXPECT_NE(like.imageId, empty.imageId);  // each intent makes its own parameters
}

// Copies share the parameter objects, so setting values through a const copy changes the original.
TEST(SubmitFeedbackIntent, CopiesShareTheirParameters) {
  SubmitFeedbackIntent intent(42, "like");
  const SubmitFeedbackIntent copy = intent;
  copy.imageId->setWrappedValue(7);
  copy.feedbackType->setWrappedValue("dislike");
  EXPECT_EQ(intent.imageId->wrappedValue(), 7);
  EXPECT_EQ(intent.feedbackType->wrappedValue(), "dislike");
}

TEST(SubmitFeedbackIntent, TitlesAndControlStyle) {
  const SubmitFeedbackIntent intent;
  EXPECT_EQ(SubmitFeedbackIntent::title().key(), "Submit Image Feedback");
  // title() returns the same object on every call.
  EXPECT_EQ(&SubmitFeedbackIntent::title(), &SubmitFeedbackIntent::title());
  EXPECT_EQ(intent.intentTitle(), "Submit Image Feedback");
  EXPECT_EQ(intent.imageId->title().key(), "Image ID");
  EXPECT_EQ(intent.imageId->controlStyle(), ControlStyle::stepper);
  EXPECT_EQ(intent.feedbackType->title().key(), "Feedback Type");
}

TEST(FeedbackRpcParams, EncodesExactlyTheTwoMembers) {
  // The extreme ids must come out as JSON integers, not doubles, so INT64_MIN and INT64_MAX
  // round-trip exactly.
  for (const std::int64_t id : {std::int64_t{42}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(id);
    const auto json = FeedbackRpcParams{id, "dislike"}.encode();
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 2u);
    ASSERT_TRUE(json.at("p_image_id").is_number_integer());
    EXPECT_EQ(json.at("p_image_id").get<std::int64_t>(), id);
    EXPECT_EQ(json.at("p_feedback_type"), "dislike");
  }
  // Keys come out sorted, so p_feedback_type precedes p_image_id even with zero and empty values.
  EXPECT_EQ(FeedbackRpcParams({0, ""}).encode().dump(), R"({"p_feedback_type":"","p_image_id":0})");
}

TEST(FeedbackRpcParams, CodingKeysAreTheMemberNames) {
  using Key = FeedbackRpcParams::CodingKeys;
  namespace json = platform::json;
  EXPECT_EQ(json::stringValue(Key::p_image_id), "p_image_id");
  EXPECT_EQ(json::stringValue(Key::p_feedback_type), "p_feedback_type");
  EXPECT_EQ(json::codingKey<Key>("p_image_id"), Key::p_image_id);
  EXPECT_EQ(json::codingKey<Key>("p_feedback_type"), Key::p_feedback_type);
  // Lookup is exact: a different case, a trailing space, a shortened name and a digit string all
  // fail.
  for (const char* other : {"", "P_IMAGE_ID", "p_image_id ", "image_id", "0"})
    EXPECT_FALSE(json::codingKey<Key>(other)) << other;
  for (int i : {0, 1}) EXPECT_FALSE(json::codingKey<Key>(i)) << i;
  EXPECT_FALSE(json::intValue(Key::p_image_id));
}

TEST(FeedbackRpcParams, TextFormQuotesTheTypeAsATextLiteral) {
  const struct {
    std::int64_t id;
    std::string type;
    const char* expected;
  } cases[] = {
      {42, "like", R"(FeedbackRpcParams(p_image_id: 42, p_feedback_type: "like"))"},
      {-3, "", R"(FeedbackRpcParams(p_image_id: -3, p_feedback_type: ""))"},
      {1, "say \"hi\"\\\nbye", R"(FeedbackRpcParams(p_image_id: 1, p_feedback_type: "say \"hi\"\\\nbye"))"},
      {1, std::string("\t\r\0|", 4), R"(FeedbackRpcParams(p_image_id: 1, p_feedback_type: "\t\r\0|"))"},
      {1, "\x1b[0m\x7f", R"(FeedbackRpcParams(p_image_id: 1, p_feedback_type: "\u{1B}[0m\u{7F}"))"},
      {1, "caf\xc3\xa9 \xc2\x85 it's",
       "FeedbackRpcParams(p_image_id: 1, p_feedback_type: \"caf\xc3\xa9 \\u{85} it's\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(lumora::describe(FeedbackRpcParams{c.id, c.type}), c.expected);
}


// Pressing a button: the intent runs against a loopback backend named by LUMORA_BASE_URL.

const std::string kPath = "/rest/v1/rpc/increment_image_feedback_count";

// One backend for the whole test process: the data service takes the base URL at its first use.
LoopbackBackend& backend() {
  static LoopbackBackend server;
  static const bool named = [] { return setenv("LUMORA_BASE_URL", server.baseURL().c_str(), 1) == 0; }();
  EXPECT_TRUE(named);
  return server;
}

// A log line as level, format and arguments, so that whole runs compare at once.
std::string line(const Record& record) {
  // Text arguments are appended as they are and numeric ones through to_string, each after a " | "
  // separator.
  std::string out = std::string(platform::log::levelName(record.level)) + " " + record.format;
  for (const auto& arg : record.args) out += " | " + (arg.isText() ? arg.text() : std::to_string(arg.number()));
  return out;
}

// The intent's lines, and with `withDataService` the data service's lines between them.
std::vector<std::string> lines(const platform::log::MemorySink& sink, bool withDataService = false) {
  std::vector<std::string> out;
  for (const auto& record : sink.records())
    if (record.category == "SubmitFeedbackIntent" || (withDataService && record.category == "SupabaseClient"))
      out.push_back(line(record));
  return out;
}

// These mirror the intent's format strings. %ld and %s stay unexpanded because line() keeps the
// format and appends the arguments, so 42 and "like" give "... %ld, type: %s | 42 | like".
std::string performing(std::int64_t id, const std::string& type) {
  return platform::log::levelName(Level::info) + std::string(" Performing for imageId: %ld, type: %s | ") +
         std::to_string(id) + " | " + type;
}
std::string calling(const std::string& text) {
  return platform::log::levelName(Level::debug) +
         std::string(" Calling RPC increment_image_feedback_count with params: %s | ") + text;
}
std::string succeeded(std::int64_t id, const std::string& type) {
  return platform::log::levelName(Level::info) +
         std::string(" RPC increment_image_feedback_count successful for imageId: %ld, type: %s | ") +
         std::to_string(id) + " | " + type;
}
std::string failed(std::int64_t id, const std::string& type, const std::string& error) {
  return platform::log::levelName(Level::error) +
         std::string(" RPC call failed for imageId: %ld, type: %s. Error: %s | ") + std::to_string(id) + " | " +
         type + " | " + error;
}

// The dynamic type of a raised error.
std::string errorKind(const std::exception_ptr& error) {
  // An empty string stands for no error, matching the empty kind that marks a success in the table
  // below.
  if (!error) return "";
  // Handlers are tried in order, so an error that matches several clauses reports the first one.
  try {
    std::rethrow_exception(error);
  } catch (const platform::backend::PostgrestError&) {
    return "PostgrestError";
  } catch (const platform::backend::HttpStatusError&) {
    return "HttpStatusError";
  } catch (const platform::json::EncodingError&) {
    return "EncodingError";
  } catch (const platform::net::URLError& e) {
    // URLError also reports its numeric code, so a refused connection can be told apart from other
    // transport errors.
    return "URLError " + std::to_string(e.code());
  } catch (...) {
    return "other";
  }
}

// Runs an intent as the system does for a button press, from another thread; the outcome arrives on the main
// actor.
std::shared_future<IntentOutcome> press(const SubmitFeedbackIntent& intent) {
  // The promise is held by a shared_ptr so the completion handler keeps it alive after press
  // returns. The intent is copied into a new shared object, which still shares its parameters with
  // the caller's intent.
  auto done = std::make_shared<std::promise<IntentOutcome>>();
  platform::intents::runIntent(std::make_shared<SubmitFeedbackIntent>(intent),
                               [done](IntentOutcome outcome) { done->set_value(std::move(outcome)); });
  return done->get_future().share();
}

IntentOutcome pressAndWait(const SubmitFeedbackIntent& intent) {
  auto outcome = press(intent);
  // The wait is bounded so a hung run fails the test instead of stalling it; a default outcome is
  // returned in that case.
  if (outcome.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the press did not finish";
    return {};
  }
  return outcome.get();
}

class FeedbackPress : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no recorded requests and the main actor running on its own thread;
    // TearDown stops that thread again.
    backend().clearRequests();
    MainActor::shared().runInBackground();
  }
  void TearDown() override { MainActor::shared().stopBackground(); }

  // Captures debug lines with private arguments shown for the whole test, so ids and types appear
  // in the compared lines.
  platform::log::ScopedCapture capture_{Level::debug, /*showPrivate=*/true};
};

TEST_F(FeedbackPress, EveryPressSendsTheCallWithTheIntentsValues) {
  backend().on("POST", kPath, Reply(204, "", "text/plain"));
  const struct {
    SubmitFeedbackIntent intent;
    std::int64_t id;
    std::string type;
    std::string text;
  } cases[] = {
      {SubmitFeedbackIntent(42, "like"), 42, "like", R"(FeedbackRpcParams(p_image_id: 42, p_feedback_type: "like"))"},
      {SubmitFeedbackIntent(), 0, "", R"(FeedbackRpcParams(p_image_id: 0, p_feedback_type: ""))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    backend().clearRequests();
    capture_.sink().clear();
    // A run keeps nothing: a second press of the same button sends the same call again.
    for (int i = 0; i < 2; ++i) {
      const auto outcome = pressAndWait(c.intent);
      EXPECT_TRUE(outcome.succeeded()) << outcome.errorDescription();
      EXPECT_TRUE(outcome.result);
    }
    const auto requests = backend().requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, kPath);
      EXPECT_EQ(request.header("Accept"), "application/json");
      EXPECT_EQ(request.header("Content-Type"), "application/json");
      // Compared as parsed JSON, so key order and spacing in the body do not matter.
      EXPECT_EQ(platform::json::parse(request.body),
                (platform::json::Value{{"p_image_id", c.id}, {"p_feedback_type", c.type}}))
          << request.body;
    }
    // Each press logs the performing line, the calling line with the text form, then the success
    // line, in that order. Two presses repeat the sequence.
    const std::vector<std::string> once = {performing(c.id, c.type), calling(c.text), succeeded(c.id, c.type)};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(lines(capture_.sink()), twice);
  }
}

TEST_F(FeedbackPress, AcceptedStatusesSucceedWhateverTheBodyAndFailuresRaiseTheClientsError) {
  // Statuses 200 and 204 succeed whatever the body, even bytes that are not JSON. A PostgREST
  // error body raises PostgrestError carrying its message, and other error statuses raise
  // HttpStatusError with the status and body.
  const struct {
    std::string type;
    Reply reply;
    std::string kind;  // of the raised error; empty for a success
    std::string text;  // the error's description
  } cases[] = {
      {"like", Reply(204, "", "text/plain"), "", ""},
      {"like", Reply(200, R"([{"likes_count":3}])"), "", ""},
      {"like", Reply(200, "\xff\xfe not json", "application/octet-stream"), "", ""},
      {"dislike",
       Reply(406, R"({"code":"PGRST116","message":"JSON object requested, multiple (or no) rows returned",)"
                  R"("hint":null,"details":"The result contains 0 rows"})"),
       "PostgrestError", "JSON object requested, multiple (or no) rows returned"},
      {"dislike", Reply(500, "upstream exploded", "text/plain"), "HttpStatusError",
       "Status Code: 500 Body: upstream exploded"},
      // Text that is not UTF-8 cannot be written as JSON: the call is never made.
      {"lik\xc3", Reply(204, "", "text/plain"), "EncodingError", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    backend().on("POST", kPath, c.reply);
    backend().clearRequests();
    capture_.sink().clear();
    const auto outcome = pressAndWait(SubmitFeedbackIntent(42, c.type));
    EXPECT_EQ(errorKind(outcome.error), c.kind) << outcome.errorDescription();
    EXPECT_EQ(outcome.result.has_value(), c.kind.empty());
    // Encoding fails before anything is sent, so no request reaches the backend.
    EXPECT_EQ(backend().requests().size(), c.kind == "EncodingError" ? 0u : 1u);
    // The table gives no fixed text for the encoding error, so the outcome's own description is
    // used for the log comparison.
    const std::string text = c.kind == "EncodingError" ? outcome.errorDescription() : c.text;
    if (!c.kind.empty()) {
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(outcome.errorDescription(), text);
    }
    const auto written = lines(capture_.sink());
    // Three lines are written even when the run fails. The middle one is not compared here.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], performing(42, c.type));
    EXPECT_EQ(written[2], c.kind.empty() ? succeeded(42, c.type) : failed(42, c.type, text));
  }
}

// Notes whether each of the intent's log lines was written on the main actor.
class MainActorProbe : public platform::log::Sink {
 public:
  void write(const Record& record) override {
    if (record.category != "SubmitFeedbackIntent") return;
    std::lock_guard lock(mutex_);
    onMainActor_.push_back(MainActor::shared().isCurrent());
  }
  std::vector<bool> onMainActor() const {
    std::lock_guard lock(mutex_);
    return onMainActor_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> onMainActor_;
};

TEST_F(FeedbackPress, MainActorRunsOtherWorkWhileAPressAwaitsTheBackend) {
  auto gate = std::make_shared<Gate>();
  // The reply waits on the gate, so the server holds the request until the test opens it.
  backend().on("POST", kPath, Reply(200, "{}", "application/json", {}, gate));
  const auto probe = std::make_shared<MainActorProbe>();
  platform::log::addSink(probe);
  // Opens the gate and removes the probe however the test exits, so a failed ASSERT leaves neither
  // the server blocked nor the probe registered.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    gate->open();
    platform::log::removeSink(probe);
  }};

  const SubmitFeedbackIntent intent(7, "dislike");
  const auto outcome = press(intent);
  // Waits until the server has the request, so the run is suspended on the network before other
  // work is posted.
  ASSERT_TRUE(backend().waitForRequests(1));
  // The answer is held at the server; meanwhile other work gets the main actor.
  std::promise<bool> other;
  // The posted job runs, and finds itself on the main actor, while the press is still pending. So
  // awaiting the backend does not hold the main actor.
  asio::post(MainActor::shared().executor(), [&] { other.set_value(MainActor::shared().isCurrent()); });
  auto otherRan = other.get_future();
  ASSERT_EQ(otherRan.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(otherRan.get());
  // wait_for(0s) only polls: the press must still be pending while the gate is closed.
  EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout);

  gate->open();
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(outcome.get().succeeded()) << outcome.get().errorDescription();

  // Awaited straight from the shared pool, a run still moves to the main actor.
  EXPECT_NO_THROW(platform::tasks::blockingWait(SubmitFeedbackIntent(intent).perform()));
  // Six lines, three for each run, all written on the main actor.
  EXPECT_EQ(probe->onMainActor(), std::vector<bool>(6, true));
  // One request comes from the press and one from the direct perform.
  EXPECT_EQ(backend().requests().size(), 2u);
}

// A fresh process: the first press creates the data service. Runs in a child process of its own.
class FeedbackPressDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void firstPressWithoutNetwork() {
  // Points the base URL at a loopback port where, as the expected error shows, the connection is
  // refused with cannotConnectToHost.
  setenv("LUMORA_BASE_URL", ("http://127.0.0.1:" + std::to_string(lumora::test::closedLoopbackPort())).c_str(), 1);
  platform::log::ScopedCapture capture(Level::debug, /*showPrivate=*/true);
  MainActor::shared().runInBackground();

  const auto outcome = pressAndWait(SubmitFeedbackIntent(42, "like"));
  EXPECT_EQ(errorKind(outcome.error), "URLError " + std::to_string(platform::net::URLError::cannotConnectToHost));
  EXPECT_FALSE(outcome.errorDescription().empty());
  // The data service's start line falls between the performing and calling lines, showing that it
  // is created during this first press, after the intent starts.
  EXPECT_EQ(lines(capture.sink(), /*withDataService=*/true),
            (std::vector<std::string>{
                performing(42, "like"),
                platform::log::levelName(Level::info) + std::string(" SupabaseClient initialized with network monitoring"),
                calling(R"(FeedbackRpcParams(p_image_id: 42, p_feedback_type: "like"))"),
                failed(42, "like", outcome.errorDescription()),
            }));
}


TEST_F(FeedbackPressDeathTest, FirstPressCreatesTheDataServiceAndRaisesTheTransportError) {
  // Runs in a child so that the data service there reads this base URL, not the one the shared
  // backend put in the environment.
  EXPECT_EXIT(lumora::test::runChecksAndExit(firstPressWithoutNetwork), ::testing::ExitedWithCode(0), "");
}

}  // namespace
