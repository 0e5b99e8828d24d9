/*
 * Runs HTTP requests through libcurl's multi interface on one background thread per session and
 * delivers each answer to an asio awaitable. data() calls prepare, which builds a Transfer holding
 * the easy handle, its options, buffers and limits, and then hands it to Impl::submit. The session
 * thread takes pending transfers under the mutex, drives curl_multi_perform and poll, and for each
 * finished handle builds an HttpResponse or an error and runs the transfer's completion, which
 * posts the result to the awaiting coroutine's executor. While a transfer runs, its static
 * callbacks enforce the body limit, the idle time-out and the redirect rules, recording the first
 * failure so that it replaces curl's own error.
 */
#include "platform/net/HttpSession.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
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

// ASCII case folding byte by byte; texts of different lengths fail at once.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Maps a curl result to a URLError code and fixed text, then appends the detail: the error buffer
// when it holds text, else curl's own text for the code. Codes not listed give unknown. For
// example CURLE_COULDNT_RESOLVE_HOST with an empty buffer gives cannotFindHost with curl's text in
// parentheses.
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
  // userData is the settings pointer set in prepare; the Transfer's shared_ptr keeps those
  // settings alive while curl may call this.
  const auto* settings = static_cast<const ResolvedNetworkSettings*>(userData);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (X509* cert : settings->trustedCAs) X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
  // Clearing the queue keeps errors left by refused additions from lingering in this thread's
  // OpenSSL error queue.
  ERR_clear_error();
  return CURLE_OK;
}

// The function-local static makes curl_global_init run once, on the first session, even when
// sessions are created on several threads; its result is not checked.
void ensureCurlInitialised() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;
}

using Completion = std::function<void(std::exception_ptr, HttpResponse)>;

// The scheme, host and port of a URL as curl reads it (lower-case scheme, default port filled in); none when
// curl cannot read it. `reference` may be relative to `base`.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin& other) const {
    return scheme == other.scheme && port == other.port && equalsIgnoringCase(host, other.host);
  }
};

// Parses base and then, if given, reference on the same handle, so a relative reference resolves
// against base the way a redirect would. CURLU_NON_SUPPORT_SCHEME lets schemes curl does not fetch
// still parse, so redirectAllowed can name them. A parse failure or a missing scheme gives none; a
// missing host or port becomes empty text.
std::optional<Origin> originOf(const char* base, const char* reference = nullptr) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<Origin> origin;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(url, CURLUPART_URL, base, flags) == CURLUE_OK &&
      (!reference || curl_url_set(url, CURLUPART_URL, reference, flags) == CURLUE_OK)) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(url, CURLUPART_HOST, &host, 0);
    curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme) origin = Origin{scheme, host ? host : "", port ? port : ""};
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(url);
  return origin;
}

}  // namespace

// State of one request, shared by prepare, the curl callbacks on the session thread and
// Impl::finish. Its address is given to curl as callback data, so it must stay in place while its
// easy handle is in the multi handle; Impl owns it through a unique_ptr from submit until
// completion.
struct Transfer {
  using Clock = std::chrono::steady_clock;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::optional<Data> requestBody;
  // The body of the final answer, grown up to maxBodySize and moved into the response.
  std::vector<std::uint8_t> responseBody;
  std::vector<HttpHeader> responseHeaders;
  // Parsed from each status line and reset by the next one, so it always belongs to the answer
  // whose headers are arriving.
  long answerStatus = 0;  // of the answer whose headers are arriving
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::shared_ptr<const ResolvedNetworkSettings> settings;
  bool httpScheme = false;
  bool headOnly = false;
  // The body limit; with zero, any nonempty body fails in onBody.
  std::size_t maxBodySize = 0;
  bool sameOriginRedirectsOnly = false;
  std::optional<Origin> origin;  // of the request as sent first
  // At least one second, set from the request in prepare.
  Clock::duration idleTimeout{};
  Clock::time_point lastActivity = Clock::now();
  // Byte counts seen at the last progress call; any change counts as activity.
  curl_off_t lastDownloaded = 0, lastUploaded = 0;
  // Set by a callback that stopped the transfer; it replaces curl's own error.
  std::optional<URLError> failure;
  // Set when recording a failure itself threw, so callbackError still reports an error without its
  // text.
  bool failedWithoutText = false;
  // Run once, by Impl::complete, which moves it out first.
  Completion completion;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // Only the easy handle is freed here; Impl removes a handle from the multi handle before
  // destroying a Transfer that was added.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
  }

  // Records why a callback stops the transfer. Never throws: it runs inside curl's C callbacks.
  void fail(URLError::Code code, const std::string& text) noexcept {
    // Only the first failure is kept; a later callback's reason does not replace it.
    try {
      if (!failure) failure.emplace(code, text);
    } catch (...) {
      failedWithoutText = true;
    }
  }
  // Must be called from inside a catch block: the bare throw rethrows the exception being handled
  // so it can be sorted into a message.
  void failFromCurrentException() noexcept {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      fail(URLError::unknown, "An unknown error occurred. (out of memory)");
    } catch (const std::exception& e) {
      fail(URLError::unknown, std::string("An unknown error occurred. (") + e.what() + ")");
    } catch (...) {
      fail(URLError::unknown, "An unknown error occurred.");
    }
  }

  // Null when no callback stopped the transfer, so finish falls back to curl's result.
  std::exception_ptr callbackError() const {
    if (failure) return std::make_exception_ptr(*failure);
    if (failedWithoutText)
      return std::make_exception_ptr(URLError(URLError::unknown, "An unknown error occurred."));
    return nullptr;
  }

  // Each callback catches everything: no exception may unwind through curl.
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
      self->lastActivity = Clock::now();
      // Written as a subtraction so size plus length cannot overflow; the body never exceeds
      // maxBodySize, so the subtraction cannot underflow. With a limit of 100, 60 bytes held and
      // 50 arriving, 50 > 40 fails. Returning 0 makes curl abort with a write error, which finish
      // replaces with this failure.
      if (length > self->maxBodySize - self->responseBody.size()) {
        self->fail(URLError::dataLengthExceedsMaximum,
                   "The answer is larger than the limit of " + std::to_string(self->maxBodySize) + " bytes.");
        return 0;
      }
      // With capacity 64, 60 bytes held and 10 arriving, it reserves min(limit, max(70, 128)),
      // which is 128 under a large limit.
      if (self->responseBody.size() + length > self->responseBody.capacity()) {
        // Grow by doubling, but never past the limit.
        self->responseBody.reserve(std::min(self->maxBodySize, std::max(self->responseBody.size() + length,
                                                                        2 * self->responseBody.capacity())));
      }
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      self->responseBody.insert(self->responseBody.end(), bytes, bytes + length);
      return length;
    } catch (...) {
      self->failFromCurrentException();
      return 0;
    }
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* self = static_cast<Transfer*>(user);
    try {
      self->lastActivity = Clock::now();
      // A header that header() rejects, or an exception, returns 0, which curl treats as an error
      // and stops.
      return self->header(std::string_view(data, size * count)) ? size * count : 0;
    } catch (...) {
      self->failFromCurrentException();
      return 0;
    }
  }

  // curl calls this periodically even when no bytes move, so it doubles as the idle timer: a
  // change in either count resets the clock, and counts unchanged for idleTimeout abort with
  // timedOut. Returning nonzero makes curl end with CURLE_ABORTED_BY_CALLBACK, which finish
  // replaces with the recorded failure.
  static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                        curl_off_t uploaded) noexcept {
    auto* self = static_cast<Transfer*>(user);
    try {
      const auto now = Clock::now();
      if (downloaded != self->lastDownloaded || uploaded != self->lastUploaded) {
        self->lastDownloaded = downloaded;
        self->lastUploaded = uploaded;
        self->lastActivity = now;
      } else if (now - self->lastActivity >= self->idleTimeout) {
        // An idle time-out of 30 seconds reports "for 30 seconds"; a fraction of a second is cut
        // off.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(self->idleTimeout).count();
        self->fail(URLError::timedOut, "The request timed out. (no data sent or received for " +
                                           std::to_string(seconds) + " seconds)");
        return 1;
      }
      return 0;
    } catch (...) {
      self->failFromCurrentException();
      return 1;
    }
  }

 private:
  // One header line; false stops the transfer.
  bool header(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line begins a new answer, so only the last answer's headers survive. The status is
    // the three characters after the first space: "HTTP/1.1 302 Found" gives 302, and a line
    // without a space gives 0.
    if (line.rfind("HTTP/", 0) == 0) {
      responseHeaders.clear();  // a new answer: after a redirect or an interim 1xx
      const auto space = line.find(' ');
      answerStatus =
          space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
      // The blank line ends one answer's headers.
      return headersComplete();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      // The value is trimmed of spaces and tabs at both ends; a line without a colon, or one
      // starting with a colon, is skipped.
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      responseHeaders.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return true;
  }

  // First match by case-insensitive name; later headers of the same name are not seen.
  const std::string* headerValue(std::string_view name) const {
    for (const auto& h : responseHeaders)
      if (equalsIgnoringCase(h.name, name)) return &h.value;
    return nullptr;
  }

  // The end of one answer's headers: a redirect is checked before curl follows it; a final answer's declared
  // length is checked and its body buffer reserved.
  bool headersComplete() {
    // Interim 1xx answers, and a status of 0, pass unchecked; the real answer's headers follow.
    if (answerStatus < 200) return true;
    if (answerStatus >= 300 && answerStatus <= 399) {
      // A redirect is checked before curl follows it; one without a Location is the final answer.
      if (const std::string* location = headerValue("Location")) return redirectAllowed(*location);
    }
    // Bytes from any earlier answer are dropped, so the body belongs to this answer alone.
    responseBody.clear();
    const std::string* length = headerValue("Content-Length");
    // A HEAD answer declares the size of a body it never sends, so the limit does not apply to it;
    // without Content-Length the body is limited as it arrives.
    if (!length || headOnly) return true;
    const char* first = length->data();
    const char* last = first + length->size();
    unsigned long long declared = 0;
    // A number too large even for 64 bits fails like one above the limit; text that is not a
    // number is ignored and left to onBody. Only a value that parsed whole is reserved: "120"
    // reserves 120 bytes, while "120abc" passes the limit check but reserves nothing.
    const auto [end, error] = std::from_chars(first, last, declared);
    if (error == std::errc::result_out_of_range || (error == std::errc() && declared > maxBodySize)) {
      fail(URLError::dataLengthExceedsMaximum, "The answer is larger than the limit of " +
                                                   std::to_string(maxBodySize) +
                                                   " bytes. (Content-Length: " + *length + ")");
      return false;
    }
    if (error == std::errc() && end == last) responseBody.reserve(static_cast<std::size_t>(declared));
    return true;
  }

  // Judges one redirect before curl follows it: the target must parse relative to the current URL,
  // use http or https, not drop from https to http, and, when the request asks, match the first
  // request's origin (scheme, port, and host ignoring case). A relative Location keeps the current
  // origin and passes. Returning false stops the transfer before the redirect is sent.
  bool redirectAllowed(const std::string& location) {
    char* current = nullptr;
    // The current URL moves as redirects are followed, so it is read from curl rather than taken
    // from origin.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    const std::optional<Origin> from = current ? originOf(current) : std::nullopt;
    const std::optional<Origin> to = from ? originOf(current, location.c_str()) : std::nullopt;
    if (!to) {
      fail(URLError::badServerResponse,
           "The server returned a bad response. (a redirect to a malformed URL)");
      return false;
    }
    if (to->scheme != "http" && to->scheme != "https") {
      fail(URLError::unsupportedURL,
           "The URL's scheme is not supported. (a redirect to a " + to->scheme + " URL was not followed)");
      return false;
    }
    // from is set whenever to is, because to is parsed only when from is.
    if (from->scheme == "https" && to->scheme != "https") {
      fail(URLError::appTransportSecurityRequiresSecureConnection,
           "A secure connection is required. (a redirect from https to http was not followed)");
      return false;
    }
    if (sameOriginRedirectsOnly && !(origin && *to == *origin)) {
      fail(URLError::badServerResponse,
           "The server returned a bad response. (a redirect to another origin was not followed; the request "
           "was not sent there)");
      return false;
    }
    return true;
  }
};

// Owns the multi handle and the session thread. pending_ and stopping_ are shared with callers
// under mutex_, and multi_ is replaced only while mutex_ is held, so the wakeups in submit and
// stopThread, made under the same lock, reach a live handle.
class HttpSession::Impl {
 public:
  Impl() {
    ensureCurlInitialised();
    multi_ = curl_multi_init();
    // A failed init throws before the thread starts, so no thread is left behind.
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    thread_ = std::thread([this] { run(); });
  }

  // The thread is joined first, so the removals and cleanup here cannot run alongside run; each
  // active handle is removed before its Transfer is destroyed.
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
      // The wakeup interrupts curl_multi_poll, so run sees stopping_ without waiting out the
      // one-second poll.
      curl_multi_wakeup(multi_);
    }
    // A second call finds the thread already joined and returns after the wakeup.
    if (thread_.joinable()) thread_.join();
  }

  // The transfer is added to curl on the thread's next loop, not here.
  void submit(std::unique_ptr<Transfer> transfer) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(transfer));
    curl_multi_wakeup(multi_);
  }

 private:
  // Each loop takes the pending transfers, lets curl make progress, completes finished ones, then
  // waits up to one second or until woken. stopping_ is checked once per loop, so a stop waits for
  // the current step.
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
          // Cleaning up the multi handle needs no easy handle attached, which active_ being empty
          // ensures. The generation comes from the first incoming transfer only; others of another
          // generation get unshared connections in add.
          curl_multi_cleanup(multi_);
          multi_ = curl_multi_init();
          generation_ = incoming.front()->settings->generation;
        }
      }
      for (auto& transfer : incoming) add(std::move(transfer));

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      // Completions run on this thread inside finish; the one set in data only posts to the
      // awaiting executor.
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        finish(message->easy_handle, message->data.result);
      }
      // The one-second cap bounds how long the loop sleeps when no socket becomes ready and
      // nothing wakes it.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void add(std::unique_ptr<Transfer> transfer) {
    // A transfer whose settings differ from the cache's generation neither reuses an older
    // connection nor leaves its own for later reuse.
    if (transfer->settings->generation != generation_) {
      curl_easy_setopt(transfer->easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(transfer->easy, CURLOPT_FORBID_REUSE, 1L);
    }
    CURL* easy = transfer->easy;
    // A handle curl refuses completes at once with an error, and its Transfer is destroyed on
    // return.
    if (const CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
      complete(*transfer, std::make_exception_ptr(URLError(URLError::unknown, curl_multi_strerror(rc))), {});
      return;
    }
    active_.emplace(easy, std::move(transfer));
  }

  // Outcomes are chosen in order: a reason recorded by a callback, then curl's result, then a
  // missing status. A body over the limit makes curl report a write error, but the caller sees
  // dataLengthExceedsMaximum.
  void finish(CURL* easy, CURLcode result) {
    curl_multi_remove_handle(multi_, easy);
    const auto it = active_.find(easy);
    // A handle not in active_ has no Transfer to complete and is only detached.
    if (it == active_.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    active_.erase(it);

    if (std::exception_ptr error = transfer->callbackError()) {
      complete(*transfer, std::move(error), {});
      return;
    }
    if (result != CURLE_OK) {
      complete(*transfer, std::make_exception_ptr(urlError(result, transfer->errorBuffer, transfer->httpScheme)), {});
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // A result reported as success without a positive status code is turned into a bad response
    // rather than delivered.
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
    // Headers and body are moved out of the Transfer, which is destroyed when finish returns.
    response.body = Data(std::move(transfer->responseBody));
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
      response.url = effective;
    complete(*transfer, nullptr, std::move(response));
  }

  // Moving the completion out first means it runs at most once and releases whatever it captured
  // when this call returns.
  static void complete(Transfer& transfer, std::exception_ptr error, HttpResponse response) {
    Completion completion = std::move(transfer.completion);
    if (completion) completion(std::move(error), std::move(response));
  }

  std::mutex mutex_;
  CURLM* multi_ = nullptr;
  bool stopping_ = false;
  // The settings generation the current connection cache was made under; 0 until the first
  // rebuild.
  std::uint64_t generation_ = 0;
  std::vector<std::unique_ptr<Transfer>> pending_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // touched by the session's thread only
  std::thread thread_;
};

namespace {

// Builds the Transfer on the caller's thread before anything is queued, so a long URL, a malformed
// header or a failed allocation throws from data() directly. It takes one snapshot of the network
// settings, which governs this transfer's generation, extra CAs and connect-to list even if the
// settings change meanwhile.
std::unique_ptr<Transfer> prepare(HttpRequest request) {
  auto transfer = std::make_unique<Transfer>();
  transfer->settings = currentResolvedSettings();
  transfer->easy = curl_easy_init();
  if (!transfer->easy) throw URLError(URLError::unknown, "An unknown error occurred. (curl_easy_init failed)");
  CURL* e = transfer->easy;
  const std::string url = request.url.absoluteString();
  // A URL over limits::urlLength bytes is refused before curl sees it.
  if (url.size() > limits::urlLength)
    throw URLError(URLError::badURL, "The URL is too long. (" + std::to_string(url.size()) +
                                         " bytes; at most " + std::to_string(limits::urlLength) +
                                         " are sent)");
  // urlError uses this to tell an unreadable answer from an unsupported scheme.
  transfer->httpScheme = request.url.scheme() == "http" || request.url.scheme() == "https";
  transfer->maxBodySize = request.maxBodySize;
  transfer->sameOriginRedirectsOnly = request.sameOriginRedirectsOnly;
  // The origin of the first request, which sameOriginRedirectsOnly compares every redirect with.
  transfer->origin = originOf(url.c_str());
  // Both limits are raised to at least one second, so zero never reaches curl, where a zero total
  // time-out means none, and onProgress never fails at once.
  const auto idle = std::max(std::chrono::seconds(1), request.timeout);
  const auto deadline = std::max(std::chrono::seconds(1), request.deadline);
  transfer->idleTimeout = idle;

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // The path goes on the wire as built: curl would otherwise remove "." and ".." segments.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Which redirects are followed is decided on each answer's headers (see Transfer::redirectAllowed); this
  // keeps curl itself from ever leaving https.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, request.url.scheme() == "https" ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  // curl itself stops after ten redirects with CURLE_TOO_MANY_REDIRECTS, which urlError maps to
  // httpTooManyRedirects.
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // An empty string makes curl advertise every encoding it supports and decode the answer; a bad
  // encoding maps to cannotDecodeContentData.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  // No signals: curl runs on the session thread and must not use signals for its resolver
  // time-outs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The idle time-out is the session's own (Transfer::onProgress): curl's low-speed check averages over its
  // window and counts uploads differently. Connecting moves no byte, so it is bounded by the same time.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(idle).count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(deadline).count()));
  // Progress calls are off by default; without this, onProgress never runs and the idle time-out
  // is lost.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, transfer.get());
  // Peer and host-name verification are both on; extra CAs only add to the trust store and do not
  // relax this check.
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
    transfer->headOnly = true;
  } else {
    // CURLOPT_POST selects POST; any other method is sent by name as given.
    if (request.method == "POST")
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    else
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // GET and HEAD drop any body; POST always sends one, empty if none was given, and other methods
  // send one only when given.
  const bool bodiless = request.method == "GET" || request.method == "HEAD";  // a body there is not sent
  if (bodiless) transfer->requestBody.reset();
  if (!bodiless && (transfer->requestBody || request.method == "POST")) {
    // POSTFIELDS points into requestBody without copying it, so requestBody must stay in the
    // Transfer until the transfer ends.
    if (!transfer->requestBody) transfer->requestBody = Data();
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->requestBody->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(transfer->requestBody->data()));
    // Over HTTP/2, a server that answers before reading the whole body (nginx's "return") then resets the
    // stream, and this libcurl (7.88) fails the exchange although the answer arrived complete. HTTP/1.1
    // delivers that answer; requests without a body stay on HTTP/2.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }

  bool hasContentType = false;
  // curl_slist_append returns null on failure and leaves the old list intact, so the Transfer
  // still owns it and its destructor frees it.
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(transfer->headerList, line.c_str());
    if (!next) throw URLError(URLError::unknown, "An unknown error occurred. (out of memory)");
    transfer->headerList = next;
  };
  for (const auto& header : request.headers) {
    // Names with colons or line breaks, and values with line breaks, are refused, so a header
    // cannot add a header line of its own.
    if (header.name.empty() || header.name.find_first_of(":\r\n") != std::string::npos ||
        header.value.find_first_of("\r\n") != std::string::npos)
      throw URLError(URLError::badURL, "The request holds a malformed header.");
    if (equalsIgnoringCase(header.name, "Content-Type")) hasContentType = true;
    // "Name;" is curl's way of sending a header with an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  append("Expect:");  // no "Expect: 100-continue" for large bodies
  // The empty "Content-Type:" removes the form type curl would add to POSTFIELDS bodies; a type
  // the caller gave is left alone.
  if (transfer->requestBody && !hasContentType) append("Content-Type:");  // no form type of curl's own
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, transfer->headerList);
  return transfer;
}

}  // namespace

// First header matching the name ignoring case; later duplicates are not returned.
std::optional<std::string> HttpResponse::value(std::string_view name) const {
  for (const auto& header : headers)
    if (equalsIgnoringCase(header.name, name)) return header.value;
  return std::nullopt;
}

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {}
HttpSession::~HttpSession() = default;

// Ends the session's thread; the multi handle and transfers are freed only when the session is
// destroyed.
void HttpSession::stop() { impl_->stopThread(); }

// prepare runs inside this coroutine before any transfer is queued, so its errors reach the
// awaiting code. async_initiate hands the handler to the lambda, which pairs it with an executor
// tracking outstanding work, keeping the io context alive until the answer arrives, and sets the
// completion to post the result there, so the session thread never resumes the coroutine itself.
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
        // The waiter is shared so that the completion, a copyable std::function, can hold a
        // move-only handler.
        auto waiter = std::make_shared<Waiter>(Waiter{std::move(handler), std::move(executor)});
        t->completion = [waiter](std::exception_ptr error, HttpResponse response) {
          // The posted function carries the error and response; the handler is invoked once, as an
          // rvalue, on the executor.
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
  // Only the URL is set; every other field keeps HttpRequest's default.
  HttpRequest request{.url = std::move(url)};
  return data(std::move(request));
}

}  // namespace platform::net
