/*
 * Implements the backend client's sending side: a prepared Request becomes a POST to "rpc/<name>"
 * under the REST URL, carrying the fixed headers built by Client::create, and send() awaits the
 * answer through the client's session. A status outside 200 to 299 becomes an error:
 * PostgrestError when the body decodes as the service's error object, HttpStatusError otherwise.
 * Every text taken from the server passes through withoutKey before it enters an error, so the
 * anonymous key is replaced by "<redacted>" there.
 */
#include "platform/backend/Client.hpp"

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UTF8.hpp"

namespace platform::backend {
namespace {

// The service's error object: "message" (text, required); "code", "detail" and "hint" each text, null or
// missing. Other members are ignored.
struct ErrorBody {
  std::string message;
  std::optional<std::string> code, detail, hint;

  enum class CodingKeys { code, message, detail, hint };

  static ErrorBody decode(const json::Decoder& decoder);
};

}  // namespace
}  // namespace platform::backend

template <>
struct platform::json::CodingKeyNames<platform::backend::ErrorBody::CodingKeys> {
  static constexpr std::array<std::string_view, 4> names = {"code", "message", "detail", "hint"};
};

namespace platform::backend {
namespace {

// Members are read in the order code, message, detail, hint; a missing message raises
// json::DecodingError, so such a body is not taken as the service's error object.
ErrorBody ErrorBody::decode(const json::Decoder& decoder) {
  const auto c = decoder.container<CodingKeys>();
  ErrorBody body;
  body.code = c.decodeIfPresent<std::string>(CodingKeys::code);
  body.message = c.decode<std::string>(CodingKeys::message);
  body.detail = c.decodeIfPresent<std::string>(CodingKeys::detail);
  body.hint = c.decodeIfPresent<std::string>(CodingKeys::hint);
  return body;
}

// A body that fails to decode yields none rather than an error; only json::DecodingError is
// caught, and any other exception passes through.
std::optional<ErrorBody> errorBody(const Data& body) {
  try {
    return json::decode<ErrorBody>(body);
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

// Example: status 404 with an empty body gives "Status Code: 404 Body: "; a body that is not valid
// UTF-8 is left out of the text but still kept in body().
HttpStatusError::HttpStatusError(long statusCode, Data body)
    : Error("PostgREST.HTTPError", 1,
            "Status Code: " + std::to_string(statusCode) +
                (isValidUTF8(body.view()) ? " Body: " + body.string() : std::string())),
      statusCode_(statusCode),
      body_(std::move(body)) {}

std::shared_ptr<Client> Client::create(net::URL baseURL, std::string anonKey, net::HttpSession& session) {
  std::vector<net::HttpHeader> headers = {
      {"X-Client-Info", std::string(clientInfo)},
      {"X-Supabase-Client-Platform", "macOS"},
      {"X-Supabase-Client-Platform-Version", operatingSystemVersion().string()},
      // No sign-in session is ever stored, so the anonymous key is the bearer token.
      {"Authorization", "Bearer " + anonKey},
      {"Apikey", anonKey},
  };
  return std::shared_ptr<Client>(new Client(baseURL.appendingPathComponent("/rest/v1"), std::move(anonKey),
                                            std::move(headers), session));
}

std::string Client::withoutKey(std::string text) const {
  // An empty key returns early: it would be found at every position, and the loop would keep
  // inserting the placeholder without end.
  if (anonKey_.empty()) return text;
  static constexpr std::string_view placeholder = "<redacted>";
  // The search resumes after the inserted placeholder, so text inside "<redacted>" is never
  // searched again; example: key "K" in "aKbK" gives "a<redacted>b<redacted>".
  for (auto at = text.find(anonKey_); at != std::string::npos;
       at = text.find(anonKey_, at + placeholder.size()))
    text.replace(at, anonKey_.size(), placeholder);
  return text;
}

Request Request::single() const {
  // The receiver stays unchanged, so the same prepared call can still be sent without single().
  Request copy = *this;
  copy.single_ = true;
  return copy;
}

net::HttpRequest Request::httpRequest() const {
  std::vector<net::HttpHeader> headers = client_->fixedHeaders_;
  headers.push_back({"Accept", single_ ? "application/vnd.pgrst.object+json" : "application/json"});
  headers.push_back({"Content-Type", "application/json"});
  return net::HttpRequest{.method = "POST",
                          .url = client_->restURL_.appendingPathComponent("rpc/" + name_),
                          .headers = std::move(headers),
                          .body = body_,
                          .maxBodySize = net::limits::backendAnswer,
                          .sameOriginRedirectsOnly = true};  // the headers hold the key
}

tasks::Task<Response<void>> Request::send(Request request) {
  // Arguments of a coroutine awaited in the same expression are named first: GCC 12 destroys a braced
  // temporary passed there twice.
  net::HttpRequest http = request.httpRequest();
  auto pending = request.client_->session_->data(std::move(http));
  net::HttpResponse answer = co_await std::move(pending);
  const long status = answer.statusCode;
  if (status < 200 || status > 299) {
    // A server may echo the request, key included, into its error; error texts end up in logs.
    const Client& client = *request.client_;
    auto clean = [&](std::optional<std::string> text) {
      return text ? std::optional<std::string>(client.withoutKey(std::move(*text))) : std::nullopt;
    };
    if (auto error = errorBody(answer.body))
      throw PostgrestError(client.withoutKey(std::move(error->message)), clean(std::move(error->code)),
                           clean(std::move(error->detail)), clean(std::move(error->hint)));
    // The body is rebuilt only when it holds the key; otherwise the original bytes, valid UTF-8 or
    // not, go into the error unchanged.
    if (!client.anonKey_.empty() && answer.body.view().find(client.anonKey_) != std::string_view::npos)
      throw HttpStatusError(status, Data(client.withoutKey(answer.body.string())));
    throw HttpStatusError(status, answer.body);
  }
  // The body is copied before answer is moved, so both data and response hold it; count stays
  // none.
  Data body = answer.body;
  co_return Response<void>{std::move(body), std::move(answer), std::nullopt};
}

}  // namespace platform::backend
