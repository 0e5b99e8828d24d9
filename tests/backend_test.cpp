/*
 * Tests the backend client against local servers: a loopback backend that records parsed requests,
 * and a raw capture server that hands back the exact bytes it received or answers with scripted
 * raw text. Each test builds a client from a base URL and the made-up anonymous key, runs remote
 * procedure calls through blockingWait, and then checks one thing. The checks cover the wire form
 * (path, body, headers), how statuses and bodies map to success or to PostgrestError,
 * HttpStatusError or DecodingError, TLS trust set through NetworkSettings, and parsing of the
 * system version text. Shared helpers give the headers every call carries and a checker for
 * three-part dotted versions.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/Records.hpp"
#include "platform/backend/Client.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/net/NetworkSettings.hpp"
#include "support/LoopbackBackend.hpp"

using platform::backend::Client;
using platform::backend::HttpStatusError;
using platform::backend::PostgrestError;
using platform::tasks::blockingWait;
using lumora::test::LoopbackBackend;
using lumora::test::RawCaptureServer;
using lumora::test::Reply;

namespace {

// A 208-character key of the anonymous key's shape (three base64url segments), made up for the tests.
const std::string kAnonKey = std::string(36, 'A') + "." + std::string(127, 'b') + "." + std::string(43, 'C');

using CategoryParams = std::map<std::string, std::optional<std::vector<std::int64_t>>>;

// Parameters of the feedback procedure. Whatever order encode() lists them in, the tests expect
// the sent body with sorted keys, p_feedback_type before p_image_id.
struct FeedbackParams {
  std::int64_t p_image_id;
  std::string p_feedback_type;
  platform::json::Value encode() const {
    return {{"p_image_id", p_image_id}, {"p_feedback_type", p_feedback_type}};
  }
};

// "a.b.c" with three decimal numbers. (std::regex trips GCC 12's uninitialised-use warning under ASan.)
bool isDottedTriple(const std::string& text) {
  // Appending "." lets the loop close the last part like the others, and each "." needs at least
  // one digit before it. So "15.4.1" counts 3 parts and passes, "15.4" counts 2 and fails, and
  // ".15" or "15..4" fail at once.
  int parts = 0;
  std::size_t digits = 0;
  for (const char c : text + ".") {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 3;
}

// The canned row has id 7 and an image_url with a space, so tests can compare both the decoded
// value and the raw body text.
const char* kImage = R"({"id":7,"image_url":"a b.jpg","likes_count":1,"dislikes_count":0})";

// Each test gets its own client for the given base URL, signed with the test key.
std::shared_ptr<Client> clientFor(const std::string& base) {
  return Client::create(*platform::net::URL::parse(base), kAnonKey);
}

// Headers every call must carry whatever the procedure: client info, platform name and version,
// the key both as bearer token and as apikey, and the JSON content type. Accept differs by call
// form, so callers add it.
std::map<std::string, std::string> fixedHeaders() {
  return {{"x-client-info", "lumora-postgrest/2.28.0"},
          {"x-supabase-client-platform", "macOS"},
          {"x-supabase-client-platform-version", platform::operatingSystemVersion().string()},
          {"authorization", "Bearer " + kAnonKey},
          {"apikey", kAnonKey},
          {"content-type", "application/json"}};
}

}  // namespace

// Each case makes one call against a cleared request log and then checks it. There must be exactly
// one POST to the procedure path with the body as sent, every fixed header plus the case's accept,
// host and content-length, and exactly the listed header names, so no extra header slips through.
TEST(BackendClient, RemoteProcedureCallsHaveTheWireForm) {
  LoopbackBackend server;
  // The feedback procedure answers 204 with an empty body, since it returns no row.
  server.on("POST", "/rest/v1/rpc/get_random_image", Reply(200, kImage));
  server.on("POST", "/rest/v1/rpc/increment_image_feedback_count", Reply(204, "", "text/plain"));
  const auto client = clientFor(server.baseURL());

  // call runs the request and checks the answer; path, accept and body are what the server must
  // have received.
  struct Case {
    std::function<void()> call;
    std::string path;
    std::string accept;
    std::string body;
  };
  // single() makes the client ask for the pgrst object type, while a plain execute() keeps
  // application/json. The three selections show ids are sent as given: no filter as JSON null, an
  // empty list kept as [], and repeated ids left in.
  const std::vector<Case> cases = {
      {[&] {
         const auto r = blockingWait(client->rpc("get_random_image", CategoryParams{{"category_ids", std::nullopt}})
                                         .single()
                                         .execute<lumora::ImageResponse>());
         EXPECT_EQ(r.value.id, 7);
         EXPECT_EQ(r.value.image_url, "a b.jpg");
         EXPECT_EQ(r.status(), 200);
         // The result keeps the raw body bytes alongside the decoded value.
         EXPECT_EQ(r.data.string(), kImage);
       },
       "/rest/v1/rpc/get_random_image", "application/vnd.pgrst.object+json", R"({"category_ids":null})"},
      {[&] {
         blockingWait(client->rpc("get_random_image", CategoryParams{{"category_ids", std::vector<std::int64_t>{}}})
                          .single()
                          .execute<lumora::ImageResponse>());
       },
       "/rest/v1/rpc/get_random_image", "application/vnd.pgrst.object+json", R"({"category_ids":[]})"},
      {[&] {
         blockingWait(
             client->rpc("get_random_image", CategoryParams{{"category_ids", std::vector<std::int64_t>{4, 9, 4}}})
                 .single()
                 .execute<lumora::ImageResponse>());
       },
       "/rest/v1/rpc/get_random_image", "application/vnd.pgrst.object+json", R"({"category_ids":[4,9,4]})"},
      {[&] {
         const auto r = blockingWait(
             client->rpc("increment_image_feedback_count", FeedbackParams{42, "like"}).execute());
         EXPECT_EQ(r.status(), 204);
       },
       "/rest/v1/rpc/increment_image_feedback_count", "application/json",
       R"({"p_feedback_type":"like","p_image_id":42})"},
  };
  for (const auto& c : cases) {
    // Clearing first keeps the count check at one request for this case alone.
    server.clearRequests();
    c.call();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.path;
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.path);
    EXPECT_EQ(r.body, c.body);
    auto expected = fixedHeaders();
    expected["accept"] = c.accept;
    for (const auto& [name, value] : expected) EXPECT_EQ(r.header(name), value) << name;
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    // The length must match the body, for example 21 bytes for {"category_ids":null}.
    EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size()));
    // accept-encoding is not among the fixed headers; only its presence is checked here, not its
    // value.
    EXPECT_EQ(r.headerNames(),
              (std::vector<std::string>{"accept", "accept-encoding", "apikey", "authorization", "content-length",
                                        "content-type", "host", "x-client-info", "x-supabase-client-platform",
                                        "x-supabase-client-platform-version"}));
  }
}

TEST(BackendClient, RequestBytesOnTheWireToAForeignServer) {
  RawCaptureServer server;
  const auto client = clientFor("http://127.0.0.1:" + std::to_string(server.port()));
  blockingWait(client->rpc("increment_image_feedback_count", FeedbackParams{42, "like"}).execute());
  const auto raw = server.takeRequest();
  ASSERT_TRUE(raw);

  // The blank line that ends the head splits it from the body, which starts 4 bytes after its
  // start.
  const auto split = raw->find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string body = raw->substr(split + 4);
  EXPECT_EQ(body, R"({"p_feedback_type":"like","p_image_id":42})");

  std::vector<std::string> lines;
  // Cutting at split + 2 keeps the last header's CRLF, so every line getline yields still ends in
  // '\r'. getline drops only the '\n'.
  std::istringstream head(raw->substr(0, split + 2));
  for (std::string line; std::getline(head, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r') << "lines end in CRLF";
    line.pop_back();
    lines.push_back(line);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "POST /rest/v1/rpc/increment_image_feedback_count HTTP/1.1");
  std::vector<std::string> headers(lines.begin() + 1, lines.end());
  // curl chooses the encodings it can decode; only the name is ours to check.
  const auto encoding = std::find_if(headers.begin(), headers.end(),
                                     [](const std::string& l) { return l.rfind("Accept-Encoding: ", 0) == 0; });
  ASSERT_NE(encoding, headers.end());
  // 17 is the length of "Accept-Encoding: ", so only the value is checked: lower-case tokens,
  // digits, commas and spaces.
  EXPECT_EQ(encoding->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789, ", 17), std::string::npos)
      << *encoding;
  headers.erase(encoding);
  // Sorting both lists makes header order irrelevant; only the set of lines must match.
  std::sort(headers.begin(), headers.end());
  std::vector<std::string> expected = {
      "Host: 127.0.0.1:" + std::to_string(server.port()),
      "X-Client-Info: lumora-postgrest/2.28.0",
      "X-Supabase-Client-Platform: macOS",
      "X-Supabase-Client-Platform-Version: " + platform::operatingSystemVersion().string(),
      "Authorization: Bearer " + kAnonKey,
      "Apikey: " + kAnonKey,
      "Accept: application/json",
      "Content-Type: application/json",
      "Content-Length: " + std::to_string(body.size()),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(headers, expected);
}

// Each case gets its own procedure name (case1, case2, …) and route, so one server serves them
// all. decode chooses between decoding to ImageResponse and taking the raw data, and exactly one
// branch must match the case's outcome.
TEST(BackendClient, AnswerStatusesAndBodies) {
  LoopbackBackend server;
  const auto client = clientFor(server.baseURL());
  enum class Outcome { success, postgrest, httpStatus, decoding };
  struct Case {
    int status;
    std::string body;
    bool decode;
    Outcome outcome;
    std::string text = "";
    std::string contentType = "application/json";
  };
  const std::string errorObject =
      R"({"message":"JSON object requested, multiple (or no) rows returned","code":"PGRST116","hint":null,)"
      R"("details":"The result contains 0 rows","extra":{"n":1}})";
  // Statuses 200 to 299 succeed, with any body when not decoded. From 300 up, a JSON object with a
  // string message and a string or null code gives a PostgrestError carrying that message. A
  // numeric message or code, a missing message, or an array falls back to HttpStatusError with
  // "Status Code: N Body: text", and a body that is not text leaves only "Status Code: 500". The
  // key is shown as <redacted>. Decoding fails for an array under single() or a string id.
  const std::vector<Case> cases = {
      {200, kImage, true, Outcome::success},
      {299, kImage, true, Outcome::success},
      {300, kImage, true, Outcome::httpStatus, std::string("Status Code: 300 Body: ") + kImage},
      {406, errorObject, true, Outcome::postgrest, "JSON object requested, multiple (or no) rows returned"},
      {404, R"({"message":"m","code":null,"detail":"d"})", false, Outcome::postgrest, "m"},
      {500, "upstream exploded", true, Outcome::httpStatus, "Status Code: 500 Body: upstream exploded",
       "text/plain"},
      {503, "", true, Outcome::httpStatus, "Status Code: 503 Body: ", "text/plain"},
      {500, "\xFF\xFE\x00\x01", true, Outcome::httpStatus, "Status Code: 500", "application/octet-stream"},
      {400, R"({"code":"22P02","hint":null})", true, Outcome::httpStatus,
       R"(Status Code: 400 Body: {"code":"22P02","hint":null})"},
      {400, R"({"message":12})", true, Outcome::httpStatus, R"(Status Code: 400 Body: {"message":12})"},
      {400, R"({"message":"m","code":400})", false, Outcome::httpStatus,
       R"(Status Code: 400 Body: {"message":"m","code":400})"},
      {400, R"([{"message":"m"}])", false, Outcome::httpStatus, R"(Status Code: 400 Body: [{"message":"m"}])"},
      {204, "", false, Outcome::success, "", "text/plain"},
      {200, "not json at all", false, Outcome::success, "", "text/plain"},
      // A server that echoes the key back: no error text holds it.
      {401, "bad key " + kAnonKey, false, Outcome::httpStatus, "Status Code: 401 Body: bad key <redacted>",
       "text/plain"},
      {401, R"({"message":"bad key )" + kAnonKey + R"(","hint":")" + kAnonKey + R"("})", false,
       Outcome::postgrest, "bad key <redacted>"},
      {200, "[]", true, Outcome::decoding},
      {200, R"({"id":"7","image_url":"x","likes_count":1,"dislikes_count":0})", true, Outcome::decoding},
  };
  // n numbers the cases so each gets a fresh route and a label that names it in failure messages.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "case" + std::to_string(++n);
    server.on("POST", "/rest/v1/rpc/" + name, Reply(c.status, c.body, c.contentType));
    const auto request = client->rpc(name, CategoryParams{}).single();
    const std::string label = name + " (" + std::to_string(c.status) + ")";
    try {
      if (c.decode) {
        const auto r = blockingWait(request.execute<lumora::ImageResponse>());
        EXPECT_EQ(r.value.id, 7) << label;
      } else {
        const auto r = blockingWait(request.execute());
        EXPECT_EQ(r.data.string(), c.body) << label;
      }
      EXPECT_EQ(c.outcome, Outcome::success) << label;
    } catch (const PostgrestError& e) {
      EXPECT_EQ(c.outcome, Outcome::postgrest) << label;
      EXPECT_EQ(std::string(e.what()), c.text) << label;
      // The hint must not hold the key either, even though the server echoed it there.
      EXPECT_FALSE(e.hint() && e.hint()->find(kAnonKey) != std::string::npos) << label;
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(c.outcome, Outcome::httpStatus) << label;
      EXPECT_EQ(std::string(e.what()), c.text) << label;
      // The numeric status is kept on the error as well as in its text.
      EXPECT_EQ(e.statusCode(), c.status) << label;
    } catch (const platform::json::DecodingError& e) {
      // Decoding errors have no fixed text; e.what() only shows up on failure.
      EXPECT_EQ(c.outcome, Outcome::decoding) << label << ": " << e.what();
    }
  }
}

TEST(BackendClient, InformationalStatusNeverEndsACall) {
  // A 1xx status (199, just below the success range, included) is an interim answer: it can never be the
  // status a call ends with. Alone it leaves the call without an answer; before a final answer it is passed
  // over.
  {
    // Content-Length and Connection: close let the client read the whole 199 answer. With no final
    // status after it, the call fails with URLError.
    RawCaptureServer server("HTTP/1.1 199 Odd\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    const auto client = clientFor("http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_THROW(blockingWait(client->rpc("p", CategoryParams{}).execute()), platform::net::URLError);
  }
  {
    // Here a 204 follows the interim 199 in the same stream and becomes the call's status.
    RawCaptureServer server("HTTP/1.1 199 Odd\r\n\r\nHTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    const auto client = clientFor("http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(blockingWait(client->rpc("p", CategoryParams{}).execute()).status(), 204);
  }
}

// A value that is not valid UTF-8 fails while rpc() encodes the parameters, before any execute.
// The server therefore logs no request.
TEST(BackendClient, UnwritableParametersSendNothing) {
  LoopbackBackend server;
  const auto client = clientFor(server.baseURL());
  using Texts = std::map<std::string, std::string>;
  EXPECT_THROW((void)client->rpc("increment_image_feedback_count", Texts{{"p_feedback_type", "\xC3("}}),
               platform::json::EncodingError);
  EXPECT_TRUE(server.requests().empty());
}

// The client names a host, and connectTo in NetworkSettings routes backend.lumora.test:443 to the
// loopback server. Without a CA file the server's certificate must be rejected as untrusted; with
// the test CA the same call succeeds. Only that second call is recorded, and its Host header
// carries the name, not the loopback address.
TEST(BackendClient, HttpsBackendByNameThroughTheSettings) {
  LoopbackBackend server(LoopbackBackend::Scheme::https);
  server.on("POST", "/rest/v1/rpc/get_random_image", Reply(200, kImage));
  const auto client = clientFor("https://backend.lumora.test");
  auto call = [&] {
    return blockingWait(client->rpc("get_random_image", CategoryParams{{"category_ids", std::nullopt}})
                            .single()
                            .execute<lumora::ImageResponse>());
  };

  platform::net::NetworkSettings::setCurrent({{server.connectTo("backend.lumora.test", 443)}, std::nullopt});
  try {
    call();
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const platform::net::URLError& e) {
    EXPECT_EQ(e.errorCode(), platform::net::URLError::serverCertificateUntrusted) << e.what();
  }

  platform::net::NetworkSettings::setCurrent(
      {{server.connectTo("backend.lumora.test", 443)}, lumora::test::testTls().caFile});
  EXPECT_EQ(call().value.id, 7);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), "backend.lumora.test");
}

// Version text becomes major.minor.patch. Missing parts become 0, leading zeros drop ("22.04"
// gives 22.4.0), a suffix after a number ends that part ("6.1.0-18-amd64" gives 6.1.0), and parts
// past the third are ignored. Text without a leading number fails.
TEST(SystemVersion, MajorMinorAndPatchAlwaysWritten) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"15.4", "15.4.0"},   {"15.4.1", "15.4.1"}, {"12", "12.0.0"},  {"22.04", "22.4.0"},
      {"6.1.0-18-amd64", "6.1.0"}, {"3.19.1.2", "3.19.1"}, {"rolling", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    platform::OperatingSystemVersion v;
    const bool parsed = platform::OperatingSystemVersion::parse(c.text, v);
    // A failed parse compares as nullopt, so whatever v holds after a failure is never checked.
    EXPECT_EQ(parsed ? std::optional(v.string()) : std::nullopt, c.expected) << c.text;
  }
  EXPECT_TRUE(isDottedTriple(platform::operatingSystemVersion().string()));
  EXPECT_FALSE(isDottedTriple("15.4"));
}
