#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Data.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/json/JSON.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/URL.hpp"
#include "platform/tasks/Tasks.hpp"

// The backend client: remote-procedure calls to a PostgREST service (a Supabase project's "/rest/v1").
namespace platform::backend {

// X-Client-Info: the client's name, "/" and its version.
inline constexpr std::string_view clientInfo = "lumora-postgrest/2.28.0";

// The service's own error object, answered with an error status. Its text is the object's "message".
class PostgrestError : public Error {
 public:
  PostgrestError(std::string message, std::optional<std::string> code, std::optional<std::string> detail,
                 std::optional<std::string> hint)
      : Error("PostgREST.PostgrestError", 1, message),
        message_(std::move(message)),
        code_(std::move(code)),
        detail_(std::move(detail)),
        hint_(std::move(hint)) {}

  const std::string& message() const noexcept { return message_; }
  const std::optional<std::string>& errorCode() const noexcept { return code_; }
  const std::optional<std::string>& detail() const noexcept { return detail_; }
  const std::optional<std::string>& hint() const noexcept { return hint_; }

 private:
  std::string message_;
  std::optional<std::string> code_, detail_, hint_;
};

// An error status whose body is not the service's error object. Its text is "Status Code: <status>", followed
// by " Body: " and the body when the body is valid UTF-8 (an empty body is).
//
// The errors of a call never hold the client's key: where the server echoed it back, it reads "<redacted>".
class HttpStatusError : public Error {
 public:
  HttpStatusError(long statusCode, Data body);
  long statusCode() const noexcept { return statusCode_; }
  const Data& body() const noexcept { return body_; }

 private:
  long statusCode_;
  Data body_;
};

// The answer of a call: the decoded value (when one was asked for), the raw body, the HTTP answer (status and
// headers) and a row count (never asked for, so always none).
template <class T = void>
struct Response {
  T value;
  Data data;
  net::HttpResponse response;
  std::optional<long> count;
  long status() const { return response.statusCode; }
};

template <>
struct Response<void> {
  Data data;
  net::HttpResponse response;
  std::optional<long> count;
  long status() const { return response.statusCode; }
};

class Client;

// A prepared call, not yet sent. Copies are independent.
class Request {
 public:
  // The same call, asking for exactly one JSON object (Accept: application/vnd.pgrst.object+json).
  Request single() const;

  // Sends the call and checks the status; the body is not looked at. Raises net::URLError (no answer),
  // PostgrestError or HttpStatusError (a status outside 200 to 299).
  tasks::Task<Response<void>> execute() const { return send(*this); }

  // As execute(), then decodes the whole body as T (via T::decode); a body that does not decode raises
  // json::DecodingError.
  template <class T>
  tasks::Task<Response<T>> execute() const {
    return decodeAs<T>(*this);
  }

  // The request as it goes on the wire.
  net::HttpRequest httpRequest() const;

 private:
  friend class Client;
  Request(std::shared_ptr<const Client> client, std::string name, Data body)
      : client_(std::move(client)), name_(std::move(name)), body_(std::move(body)) {}

  static tasks::Task<Response<void>> send(Request request);
  template <class T>
  static tasks::Task<Response<T>> decodeAs(Request request) {
    auto pending = send(std::move(request));  // named: see send()
    Response<void> raw = co_await std::move(pending);
    T value = json::decode<T>(raw.data);
    co_return Response<T>{std::move(value), std::move(raw.data), std::move(raw.response), raw.count};
  }

  std::shared_ptr<const Client> client_;
  std::string name_;
  Data body_;
  bool single_ = false;
};

// A client of one backend project, with its anonymous key. It keeps no state between calls, allows any number
// of calls at once and writes nothing to the log.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // Sends nothing. Requests go through the given session (the shared one by default).
  static std::shared_ptr<Client> create(net::URL baseURL, std::string anonKey,
                                        net::HttpSession& session = net::HttpSession::shared());

  // Prepares a call of the remote procedure with the parameter object written as compact JSON. A parameter
  // object that cannot be written raises json::EncodingError; nothing is sent then.
  template <class Params>
  Request rpc(std::string_view name, const Params& params) const {
    return Request(shared_from_this(), std::string(name), json::encode(params));
  }

  // The base URL extended by "/rest/v1".
  const net::URL& restURL() const { return restURL_; }

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

 private:
  friend class Request;
  Client(net::URL restURL, std::string anonKey, std::vector<net::HttpHeader> fixedHeaders,
         net::HttpSession& session)
      : restURL_(std::move(restURL)),
        anonKey_(std::move(anonKey)),
        fixedHeaders_(std::move(fixedHeaders)),
        session_(&session) {}

  // The text with every occurrence of the key replaced, for errors made from what the server sent.
  std::string withoutKey(std::string text) const;

  net::URL restURL_;
  std::string anonKey_;                        // never logged
  std::vector<net::HttpHeader> fixedHeaders_;  // holds the key: never logged
  net::HttpSession* session_;
};

}  // namespace platform::backend
