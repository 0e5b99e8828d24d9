#include "platform/net/HttpSession.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/prefer.hpp>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/net/NetworkSettingsState.hpp"

namespace platform::net {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

URLError urlError(CURLcode code, const char* detail, bool httpScheme) {
  // curl also says "unsupported protocol" for an answer that is not HTTP (HTTP/0.9 or any other bytes).
  if (code == CURLE_UNSUPPORTED_PROTOCOL && httpScheme) code = CURLE_WEIRD_SERVER_REPLY;
  URLError::Code which = URLError::unknown;
  const char* text = "An unknown error occurred.";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      which = URLError::cannotFindHost;
      text = "A server with the specified hostname could not be found.";
      break;
    case CURLE_COULDNT_CONNECT:
      which = URLError::cannotConnectToHost;
      text = "Could not connect to the server (connection refused or unreachable).";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      which = URLError::timedOut;
      text = "The request timed out.";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      which = URLError::serverCertificateUntrusted;
      text = "The certificate for this server is not trusted.";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
      which = URLError::secureConnectionFailed;
      text = "A TLS error caused the secure connection to fail.";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR:
      which = URLError::badServerResponse;
      text = "The server returned a bad response.";
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      which = URLError::cannotDecodeContentData;
      text = "The server's compressed answer could not be decoded.";
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      which = URLError::networkConnectionLost;
      text = "The network connection was lost.";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      which = URLError::httpTooManyRedirects;
      text = "There were too many redirects.";
      break;
    case CURLE_URL_MALFORMAT:
      which = URLError::badURL;
      text = "The URL is malformed.";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      which = URLError::unsupportedURL;
      text = "The URL's scheme is not supported.";
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      which = URLError::cancelled;
      text = "The request was cancelled.";
      break;
    default:
      break;
  }
  std::string description = text;
  const std::string detailText = detail && *detail ? detail : curl_easy_strerror(code);
  description += " (" + detailText + ")";
  return URLError(which, std::move(description));
}

// Adds the configured extra CA certificates to the trust store curl has filled from the system's.
CURLcode addTrustedCAs(CURL*, void* sslContext, void* userData) {
  const auto* settings = static_cast<const ResolvedNetworkSettings*>(userData);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (X509* cert : settings->trustedCAs) X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
  ERR_clear_error();
  return CURLE_OK;
}

void ensureCurlInitialised() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;
}

using Completion = std::function<void(std::exception_ptr, HttpResponse)>;

}  // namespace

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::optional<Data> requestBody;
  std::string responseBody;
  std::vector<HttpHeader> responseHeaders;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::shared_ptr<const ResolvedNetworkSettings> settings;
  bool httpScheme = false;
  Completion completion;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    self->responseBody.append(data, size * count);
    return size * count;
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      self->responseHeaders.clear();  // a new answer: after a redirect or an interim 1xx
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      self->responseHeaders.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return size * count;
  }
};

class HttpSession::Impl {
 public:
  Impl() {
    ensureCurlInitialised();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    thread_ = std::thread([this] { run(); });
  }

  ~Impl() {
    stopThread();
    for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
    active_.clear();
    pending_.clear();
    curl_multi_cleanup(multi_);
  }

  // Ends the session's thread after its current step; transfers still running stay where they are.
  void stopThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      curl_multi_wakeup(multi_);
    }
    if (thread_.joinable()) thread_.join();
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(transfer));
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "HttpSession");
    while (true) {
      std::vector<std::unique_ptr<Transfer>> incoming;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        incoming.swap(pending_);
        // Connections made under older network settings must not serve newer requests: start a fresh
        // connection cache once nothing of the old settings is running.
        if (!incoming.empty() && active_.empty() && incoming.front()->settings->generation != generation_) {
          curl_multi_cleanup(multi_);
          multi_ = curl_multi_init();
          generation_ = incoming.front()->settings->generation;
        }
      }
      for (auto& transfer : incoming) add(std::move(transfer));

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        finish(message->easy_handle, message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void add(std::unique_ptr<Transfer> transfer) {
    if (transfer->settings->generation != generation_) {
      curl_easy_setopt(transfer->easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(transfer->easy, CURLOPT_FORBID_REUSE, 1L);
    }
    CURL* easy = transfer->easy;
    if (const CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
      complete(*transfer, std::make_exception_ptr(URLError(URLError::unknown, curl_multi_strerror(rc))), {});
      return;
    }
    active_.emplace(easy, std::move(transfer));
  }

  void finish(CURL* easy, CURLcode result) {
    curl_multi_remove_handle(multi_, easy);
    const auto it = active_.find(easy);
    if (it == active_.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    active_.erase(it);

    if (result != CURLE_OK) {
      complete(*transfer, std::make_exception_ptr(urlError(result, transfer->errorBuffer, transfer->httpScheme)), {});
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) {
      complete(*transfer,
               std::make_exception_ptr(URLError(URLError::badServerResponse,
                                                "The server returned a bad response. (no HTTP status)")),
               {});
      return;
    }
    HttpResponse response;
    response.statusCode = status;
    response.headers = std::move(transfer->responseHeaders);
    response.body = Data(std::vector<std::uint8_t>(transfer->responseBody.begin(), transfer->responseBody.end()));
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
      response.url = effective;
    complete(*transfer, nullptr, std::move(response));
  }

  static void complete(Transfer& transfer, std::exception_ptr error, HttpResponse response) {
    Completion completion = std::move(transfer.completion);
    if (completion) completion(std::move(error), std::move(response));
  }

  std::mutex mutex_;
  CURLM* multi_ = nullptr;
  bool stopping_ = false;
  std::uint64_t generation_ = 0;
  std::vector<std::unique_ptr<Transfer>> pending_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // touched by the session's thread only
  std::thread thread_;
};

namespace {

std::unique_ptr<Transfer> prepare(HttpRequest request) {
  auto transfer = std::make_unique<Transfer>();
  transfer->settings = currentResolvedSettings();
  transfer->easy = curl_easy_init();
  if (!transfer->easy) throw URLError(URLError::unknown, "An unknown error occurred. (curl_easy_init failed)");
  CURL* e = transfer->easy;
  transfer->httpScheme = request.url.scheme() == "http" || request.url.scheme() == "https";
  const long timeout = static_cast<long>(std::max<std::chrono::seconds::rep>(1, request.timeout.count()));

  curl_easy_setopt(e, CURLOPT_URL, request.url.absoluteString().c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeout);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, transfer.get());

  const auto& settings = *transfer->settings;
  if (settings.connectToList) curl_easy_setopt(e, CURLOPT_CONNECT_TO, settings.connectToList);
  if (!settings.trustedCAs.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &addTrustedCAs);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<ResolvedNetworkSettings*>(&settings));
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // the cached store must not gain these certificates
  }

  transfer->requestBody = std::move(request.body);
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST")
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    else
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const bool bodiless = request.method == "GET" || request.method == "HEAD";  // a body there is not sent
  if (bodiless) transfer->requestBody.reset();
  if (!bodiless && (transfer->requestBody || request.method == "POST")) {
    if (!transfer->requestBody) transfer->requestBody = Data();
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->requestBody->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(transfer->requestBody->data()));
  }

  bool hasContentType = false;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(transfer->headerList, line.c_str());
    if (!next) throw URLError(URLError::unknown, "An unknown error occurred. (out of memory)");
    transfer->headerList = next;
  };
  for (const auto& header : request.headers) {
    if (header.name.empty() || header.name.find_first_of(":\r\n") != std::string::npos ||
        header.value.find_first_of("\r\n") != std::string::npos)
      throw URLError(URLError::badURL, "The request holds a malformed header.");
    if (equalsIgnoringCase(header.name, "Content-Type")) hasContentType = true;
    // "Name;" is curl's way of sending a header with an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  append("Expect:");  // no "Expect: 100-continue" for large bodies
  if (transfer->requestBody && !hasContentType) append("Content-Type:");  // no form type of curl's own
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, transfer->headerList);
  return transfer;
}

}  // namespace

std::optional<std::string> HttpResponse::value(std::string_view name) const {
  for (const auto& header : headers)
    if (equalsIgnoringCase(header.name, name)) return header.value;
  return std::nullopt;
}

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {}
HttpSession::~HttpSession() = default;

void HttpSession::stop() { impl_->stopThread(); }

tasks::Task<HttpResponse> HttpSession::data(HttpRequest request) {
  std::unique_ptr<Transfer> transfer = prepare(std::move(request));
  Impl* impl = impl_.get();
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, HttpResponse)>(
      [impl](auto handler, std::unique_ptr<Transfer> t) {
        using Handler = decltype(handler);
        struct Waiter {
          Handler handler;
          asio::any_io_executor executor;  // tracks outstanding work until the answer is delivered
        };
        auto executor = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
        auto waiter = std::make_shared<Waiter>(Waiter{std::move(handler), std::move(executor)});
        t->completion = [waiter](std::exception_ptr error, HttpResponse response) {
          asio::post(waiter->executor, [waiter, error, response = std::move(response)]() mutable {
            std::move(waiter->handler)(error, std::move(response));
          });
        };
        impl->submit(std::move(t));
      },
      asio::use_awaitable, std::move(transfer));
}

// Not a coroutine of its own: GCC 12 destroys a braced temporary passed to a coroutine inside a co_await
// expression twice.
tasks::Task<HttpResponse> HttpSession::data(URL url) {
  return data(HttpRequest{"GET", std::move(url), {}, {}, std::chrono::seconds(60)});
}

}  // namespace platform::net
