/*
 * Reads the connect-to overrides and extra CA file from LUMORA_CONNECT_TO and LUMORA_CA_FILE,
 * checks them, and resolves them into an immutable shared form holding a curl connect-to list and
 * parsed X509 certificates. One process-wide state under a mutex keeps the current resolved
 * settings and a generation counter. The first read resolves from the environment lazily;
 * setCurrent replaces the settings under the next generation. Holders of an older shared_ptr keep
 * it alive until they drop it, and its destructor frees the curl list and certificates.
 */
#include "platform/net/NetworkSettings.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"
#include "platform/net/NetworkSettingsState.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace platform::net {
namespace {

// One side of a connect-to entry: a host or address (an IPv6 address in brackets, or empty), then ":" and a
// port (digits, or empty). Advances `rest` past what it took.
bool takeHostAndPort(std::string_view& rest, bool last) {
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    // A missing "]" fails, and so does "[]", where the close is at index 1.
    if (close == std::string_view::npos || close == 1) return false;
    rest.remove_prefix(close + 1);
  } else {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    for (const char c : rest.substr(0, colon))
      if (c == '[' || c == ']' || c == '/' || c == '@') return false;
    rest.remove_prefix(colon);
  }
  if (rest.empty() || rest.front() != ':') return false;
  rest.remove_prefix(1);
  // The first side's port ends at the next colon; the last side's port is everything left.
  const auto portEnd = last ? rest.size() : rest.find(':');
  if (portEnd == std::string_view::npos) return false;
  const auto port = rest.substr(0, portEnd);
  // More than five digits fails before the loop, so value cannot overflow.
  if (port.size() > 5) return false;
  long value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // An empty port passes; "0" and "65536" fail.
  if (!port.empty() && (value < 1 || value > 65535)) return false;
  rest.remove_prefix(port.size());
  if (!last) {
    if (rest.empty() || rest.front() != ':') return false;
    rest.remove_prefix(1);
  }
  return true;
}

bool validConnectTo(std::string_view entry) {
  for (const char c : entry)
    if (static_cast<unsigned char>(c) <= 0x20 || c == ',' || c == 0x7F) return false;
  std::string_view rest = entry;
  return takeHostAndPort(rest, false) && takeHostAndPort(rest, true) && rest.empty();
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

std::vector<X509*> loadCertificates(const std::filesystem::path& file) {
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (!bio) {
    ERR_clear_error();
    throw SettingsError("LUMORA_CA_FILE: cannot read " + file.string());
  }
  std::vector<X509*> certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
  BIO_free(bio);
  ERR_clear_error();
  if (certs.empty()) throw SettingsError("LUMORA_CA_FILE: no PEM certificate in " + file.string());
  return certs;
}

struct State {
  std::mutex mutex;
  std::shared_ptr<const ResolvedNetworkSettings> current;
  std::uint64_t generation = 0;
};

State& state() {
  // Never destroyed: transfers started while the process exits still read it.
  static NoDestructor<State> s;
  return *s;
}

}  // namespace

ResolvedNetworkSettings::~ResolvedNetworkSettings() {
  curl_slist_free_all(connectToList);
  for (X509* cert : trustedCAs) X509_free(cert);
}

std::shared_ptr<const ResolvedNetworkSettings> resolve(NetworkSettings settings, std::uint64_t generation) {
  auto resolved = std::make_shared<ResolvedNetworkSettings>();
  resolved->generation = generation;
  // Entries are checked again because setCurrent accepts any settings.
  for (const auto& entry : settings.connectTo) {
    if (!validConnectTo(entry))
      throw SettingsError("LUMORA_CONNECT_TO: malformed entry \"" + entry + "\" (expected HOST:PORT:ADDR:PORT)");
    // If a later entry throws, the list built so far stays in resolved and is freed with it.
    curl_slist* next = curl_slist_append(resolved->connectToList, entry.c_str());
    if (!next) throw SettingsError("LUMORA_CONNECT_TO: out of memory");
    resolved->connectToList = next;
  }
  if (settings.caFile) resolved->trustedCAs = loadCertificates(*settings.caFile);
  resolved->settings = std::move(settings);
  return resolved;
}

std::shared_ptr<const ResolvedNetworkSettings> currentResolvedSettings() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.current) s.current = resolve(NetworkSettings::fromEnvironment(), ++s.generation);
  return s.current;
}

NetworkSettings NetworkSettings::fromEnvironment() {
  NetworkSettings settings;
  if (const char* env = std::getenv("LUMORA_CONNECT_TO"); env && *env) {
    const std::string_view all(env);
    std::size_t start = 0;
    // The "<=" also checks the empty piece after a trailing comma, so "a:1:b:2," fails.
    while (start <= all.size()) {
      const auto comma = all.find(',', start);
      const auto end = comma == std::string_view::npos ? all.size() : comma;
      const std::string entry = trimmed(all.substr(start, end - start));
      if (!validConnectTo(entry))
        throw SettingsError("LUMORA_CONNECT_TO: malformed entry \"" + entry +
                            "\" (expected comma-separated HOST:PORT:ADDR:PORT)");
      settings.connectTo.push_back(entry);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (const char* env = std::getenv("LUMORA_CA_FILE"); env && *env) {
    settings.caFile = std::filesystem::path(env);
    // The certificates are loaded only to check the file, then freed; resolve loads them again.
    for (X509* cert : loadCertificates(*settings.caFile)) X509_free(cert);  // checks the file now
  }
  return settings;
}

NetworkSettings NetworkSettings::current() { return currentResolvedSettings()->settings; }

void NetworkSettings::setCurrent(NetworkSettings settings) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The counter moves only after resolve succeeds, so a throw leaves the current settings and
  // generation unchanged.
  s.current = resolve(std::move(settings), s.generation + 1);
  ++s.generation;
}

}  // namespace platform::net
