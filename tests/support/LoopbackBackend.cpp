/*
 * Provides loopback servers for network tests: a scripted HTTP or HTTPS backend on cpp-httplib, a
 * raw TCP listener that keeps exact request bytes, and a port with no listener. The backend
 * records each request and answers from a table keyed by method and path. HTTPS uses a CA and a
 * server certificate generated with OpenSSL once per process. Their files sit in a temporary
 * directory that lasts until exit. Each server shares one mutex between its handler thread and the
 * test, and condition variables let tests block until requests arrive. A Gate lets a test hold a
 * reply back until it opens it.
 */
#include "support/LoopbackBackend.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/Fixtures.hpp"

namespace lumora::test {
namespace {

// Every OpenSSL failure below becomes an exception marked as test TLS setup.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test TLS: " + what); }

// Owns a fresh P-256 key and frees it when it leaves scope, so makeTls releases its keys even when
// it throws midway.
struct Key {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  Key() {
    if (!pkey) fail("EVP_EC_gen");
  }
  ~Key() { EVP_PKEY_free(pkey); }
};

// Owns an empty certificate, freed the same way as Key.
struct Cert {
  X509* x509 = X509_new();
  Cert() {
    if (!x509) fail("X509_new");
  }
  ~Cert() { X509_free(x509); }
};

// Builds one v3 extension from OpenSSL's config syntax. Setting both issuer and subject in the
// context lets values such as "hash" and "keyid:always" be computed from the certificates.
// X509_add_ext stores a copy, so the local extension is freed.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail(std::string("extension ") + OBJ_nid2sn(nid));
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void fillCertificate(X509* cert, long serial, const char* commonName, EVP_PKEY* key) {
  // The version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a week ahead, so that small clock differences do not reject the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lumora tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                             0);
}

// Writes the certificate when one is given, and otherwise the private key unencrypted. The file is
// closed before any failure is reported.
void writePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) fail("cannot write " + path.string());
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) fail("PEM write " + path.string());
}

// Makes a self-signed CA (serial 1) and then a leaf certificate (serial 2) signed by the CA key.
// Only the CA certificate, the leaf certificate and the leaf key are written to dir.
TlsFiles makeTls(const std::filesystem::path& dir) {
  Key caKey, serverKey;
  Cert ca, server;

  fillCertificate(ca.x509, 1, "Lumora test CA", caKey.pkey);
  X509_set_issuer_name(ca.x509, X509_get_subject_name(ca.x509));
  addExtension(ca.x509, ca.x509, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.x509, ca.x509, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.x509, ca.x509, NID_subject_key_identifier, "hash");
  if (!X509_sign(ca.x509, caKey.pkey, EVP_sha256())) fail("sign CA");

  fillCertificate(server.x509, 2, "localhost", serverKey.pkey);
  X509_set_issuer_name(server.x509, X509_get_subject_name(ca.x509));
  addExtension(server.x509, ca.x509, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.x509, ca.x509, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(server.x509, ca.x509, NID_ext_key_usage, "serverAuth");
  addExtension(server.x509, ca.x509, NID_subject_key_identifier, "hash");
  // keyid:always reads the CA's subject key identifier, which is why the CA's extensions are added
  // and signed first.
  addExtension(server.x509, ca.x509, NID_authority_key_identifier, "keyid:always");
  // Covers both loopback addresses and the test host names, so a client can reach the server
  // either by IP or through a connect-to mapping.
  addExtension(server.x509, ca.x509, NID_subject_alt_name,
               "DNS:localhost,IP:127.0.0.1,IP:::1,DNS:backend.lumora.test,DNS:*.lumora.test");
  if (!X509_sign(server.x509, caKey.pkey, EVP_sha256())) fail("sign server");

  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  writePem(files.caFile, ca.x509, nullptr);
  writePem(files.certFile, server.x509, nullptr);
  writePem(files.keyFile, nullptr, serverKey.pkey);
  return files;
}

// Compares ASCII case-insensitively; the unsigned char casts keep tolower defined for bytes above
// 127.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Function-local statics build the certificates on the first call only, even when several threads
// call at once. The files object is destroyed at exit before the directory that removes them.
const TlsFiles& testTls() {
  static TempDir dir;
  static const TlsFiles files = makeTls(dir.path());
  return files;
}

// The flag is set under the lock and waiters are notified after it is released. The predicate in
// wait makes an opening that happens before a waiter arrives still count.
void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns the predicate's final value: true once opened, false if the limit passed while the
  // gate stayed shut.
  return changed_.wait_for(lock, limit, [&] { return open_; });
}

// Returns the first match in arrival order; later headers with the same name are ignored.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

// Duplicates are kept, so a header sent twice appears twice.
std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& [key, value] : headers) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The HTTPS server loads the shared test certificate and key, and is_valid catches a setup failure
// before any route is added.
LoopbackBackend::LoopbackBackend(Scheme scheme, bool keepAlive) : scheme_(scheme), keepAlive_(keepAlive) {
  if (scheme == Scheme::https) {
    const auto& tls = testTls();
    server_ = std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("LoopbackBackend: server setup failed");
  // Idle keep-alive connections end after a second, so that stopping the server does not wait long.
  server_->set_keep_alive_timeout(1);

  // Runs on cpp-httplib's worker threads, possibly several at once. It copies the request, records
  // it, then looks up and sends the scripted reply.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    const auto q = req.target.find('?');
    // With no "?", substr(0, npos) keeps the whole target as the path and the query stays empty.
    r.path = req.target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    r.version = req.version;
    for (const auto& [key, value] : req.headers) {
      // cpp-httplib adds these itself; they were not on the wire.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
      r.headers.emplace_back(key, value);
    }
    r.body = req.body;
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the lookup and any hold, so waitForRequests also counts requests still
      // waiting on a gate.
      requests_.push_back(r);
      // A HEAD request looks up the GET entry. The reply is copied while the lock is held, so on()
      // can change the table while this answer is still being sent.
      const auto it = replies_.find({r.method == "HEAD" ? "GET" : r.method, r.path});
      if (it != replies_.end()) reply = it->second;
    }
    // Notifies after the lock is released, so woken waiters do not immediately block on it.
    arrived_.notify_all();
    if (!keepAlive_) res.set_header("Connection", "close");
    if (!reply) {
      res.status = 404;
      res.set_content("no route for " + r.method + " " + r.path, "text/plain");
      return;
    }
    // Waits outside the lock, so other requests keep being recorded. After 30 s the reply is sent
    // even if the gate never opened.
    if (reply->hold) reply->hold->wait(std::chrono::seconds(30));
    res.status = reply->status;
    for (const auto& [key, value] : reply->headers) res.set_header(key.c_str(), value);
    res.set_content(reply->body, reply->contentType.c_str());
  };
  // One handler serves all six methods. ".*" matches every path, so routing happens only through
  // replies_ and unmatched routes get the 404 above.
  const httplib::Server::Handler handler = handle;
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LoopbackBackend: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing before the accept loop runs, so wait for it (cpp-httplib offers no signal for it).
  while (!server_->is_running()) std::this_thread::yield();
}

// Every gate is opened first, so handlers blocked in a hold return promptly and stop() and the
// join need not wait up to 30 s.
LoopbackBackend::~LoopbackBackend() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, reply] : replies_)
      if (reply.hold) reply.hold->open();
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackBackend::baseURL() const {
  return std::string(scheme_ == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// The widget sees a host name rather than 127.0.0.1. LUMORA_CONNECT_TO maps that host on port 80
// or 443 to this server, so TLS validates against the certificate's DNS name. The nullopt entries
// for DISPLAY and WAYLAND_DISPLAY leave the widget without a display.
EnvChanges LoopbackBackend::widgetEnvironment(const std::filesystem::path& configHome) const {
  constexpr const char* host = "backend.lumora.test";
  const bool tls = scheme_ == Scheme::https;
  EnvChanges env = {{"LUMORA_BASE_URL", std::string(tls ? "https://" : "http://") + host},
                    {"LUMORA_ANON_KEY", "test-anon-key"},
                    {"LUMORA_CONNECT_TO", connectTo(host, tls ? 443 : 80)},
                    {"XDG_CONFIG_HOME", configHome.string()},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt}};
  if (tls) env["LUMORA_CA_FILE"] = testTls().caFile.string();
  return env;
}

std::string LoopbackBackend::connectTo(std::string_view host, int hostPort) const {
  return std::string(host) + ":" + std::to_string(hostPort) + ":127.0.0.1:" + std::to_string(port_);
}

// Replaces any reply already set for the same method and path. It may be called while the server
// runs because the handler reads the table under the same mutex.
void LoopbackBackend::on(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[{std::move(method), std::move(path)}] = std::move(reply);
}

// Returns a copy, so the caller can read it while new requests arrive.
std::vector<RecordedRequest> LoopbackBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts every request recorded since construction or the last clearRequests, not only those that
// arrive after the call.
bool LoopbackBackend::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void LoopbackBackend::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Binds port 0 on loopback so the kernel picks a free port, which getsockname reads back. The
// serving thread starts only after port_ is known.
RawCaptureServer::RawCaptureServer(std::string answer) : answer_(std::move(answer)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("RawCaptureServer: socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("RawCaptureServer: bind");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// stopping_ is set before shutdown so that serve can tell the accept failure it causes from a real
// error. shutdown wakes the blocked accept4 so the join can finish. The listener is closed only
// after the thread has stopped using it.
RawCaptureServer::~RawCaptureServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

// Serves one connection at a time, so requests are captured in the order they were accepted.
void RawCaptureServer::serve() {
  while (true) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Interrupted or aborted accepts are retried; any other error ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // A 10 s receive timeout keeps a silent client from blocking the loop forever.
    timeval limit{10, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string bytes;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    // wanted stays npos until the blank line ending the head arrives, and then becomes the head's
    // length plus the declared body length.
    while (wanted == std::string::npos || bytes.size() < wanted) {
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      // A closed connection, an error or the timeout ends reading, and whatever arrived is still
      // captured.
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (wanted == std::string::npos) {
        const auto end = bytes.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::size_t length = 0;
        std::string head = bytes.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The head is lower-cased so header names match in any case. The leading CRLF restricts
        // the match to the start of a header line. 17 is the length of "\r\ncontent-length:", and
        // stoul skips the spaces after the colon.
        if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
          length = std::stoul(head.substr(at + 17));
        // With the blank line at offset 120 and Content-Length 5, wanted = 120 + 4 + 5 = 129.
        wanted = end + 4 + length;
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Captured and announced before the answer is sent, so a waiting test wakes even if the
      // client never reads the reply.
      captured_.push_back(std::move(bytes));
    }
    arrived_.notify_all();
    std::size_t sent = 0;
    while (sent < answer_.size()) {
      // MSG_NOSIGNAL makes a send to a peer that has already closed return an error instead of
      // raising SIGPIPE.
      const ssize_t n = send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Shutting down the write side first sends end of stream after the answer, before the socket
    // is closed.
    shutdown(connection, SHUT_WR);
    close(connection);
  }
}

// Hands out captured requests oldest first, each one only once.
std::optional<std::string> RawCaptureServer::takeRequest(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, limit, [&] { return !captured_.empty(); })) return std::nullopt;
  std::string first = std::move(captured_.front());
  captured_.erase(captured_.begin());
  return first;
}

// The kernel picks a free port for the bound socket; after the close nothing in this process
// listens there.
int closedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace lumora::test
