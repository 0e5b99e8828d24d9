/*
 * Parses, builds and extends absolute URLs with curl's URL API, keeping percent-escapes as
 * written. parse() rejects spaces and control bytes, hands the text to curl with any scheme
 * allowed and dot segments kept, and fromHandle() copies the parts curl reports into a URL.
 * appendingPathComponent() and URLComponents::string() put new text together with
 * percentEncodePath() and parse it again, so each URL they give has passed the same checks as
 * parse(). The unique_ptr deleters release curl's handles and the strings curl allocates.
 */
#include "platform/net/URL.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace platform::net {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// Gives none both when curl reports an error, such as an absent part, and when it returns no
// string. The string curl allocated is freed after it has been copied.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned int flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::unique_ptr<char, CurlStringDeleter> owned(out);
  return std::string(out);
}

// Any scheme; dot segments kept as written.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// Anything outside this set is escaped, including '%', '?', '#' and every byte above 0x7F.
bool allowedInPath(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                                         // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case ';': case '=':                                                   // sub-delims
    case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

// The scheme grammar: a letter, then letters, digits, '+', '-' or '.'. So "git+ssh" passes and
// "1http" fails.
bool validScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string percentEncodePath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (allowedInPath(c)) {
      out += ch;
    } else {
      out += '%';
      // Two upper-case hex digits of the byte: a space (0x20) becomes %20, and the byte 0xC3
      // becomes %C3.
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::optional<URL> URL::parse(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Any byte up to and including space, or DEL, rules the text out before curl sees it.
    if (b <= 0x20 || b == 0x7F) return std::nullopt;
  }
  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  // curl_url_set takes a NUL-terminated string, which a string_view does not guarantee.
  const std::string owned(text);
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return fromHandle(u.get());
}

// The new text is put together by hand and parsed again: curl's path setter would rewrite the path's
// percent-escapes in lower case.
URL URL::appendingPathComponent(std::string_view component) const {
  std::string base = path_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  const std::string joined = base + "/" + percentEncodePath(component);
  // The path starts at the first '/' after "://". Everything from the first '?' or '#' after it is
  // carried over unchanged.
  const auto authority = text_.find("://");
  const auto pathStart = authority == std::string::npos ? std::string::npos : text_.find('/', authority + 3);
  if (pathStart != std::string::npos) {
    const auto pathEnd = text_.find_first_of("?#", pathStart);
    const std::string rest = pathEnd == std::string::npos ? std::string() : text_.substr(pathEnd);
    if (auto url = parse(text_.substr(0, pathStart) + joined + rest)) return *url;
  }
  // The joined path holds only characters that a path allows, so this is not reached for parsed URLs.
  return *this;
}

std::optional<std::string> URLComponents::string() const {
  if (!scheme || !validScheme(*scheme)) return std::nullopt;
  // With a host, a path not starting with '/' would run into the host name.
  if (host && !path.empty() && path.front() != '/') return std::nullopt;
  // curl checks the scheme and host and writes "scheme://host/"; the encoded path replaces that "/".
  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_SCHEME, scheme->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (host && curl_url_set(u.get(), CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) return std::nullopt;
  // curl writes just the scheme and host followed by '/'; any other shape is refused.
  auto prefix = part(u.get(), CURLUPART_URL, CURLU_NON_SUPPORT_SCHEME);
  if (!prefix || prefix->empty() || prefix->back() != '/') return std::nullopt;
  prefix->pop_back();
  const std::string encoded = path.empty() ? "/" : percentEncodePath(path);
  auto url = URL::parse(*prefix + encoded);
  if (!url) return std::nullopt;
  // The result is the text curl writes back after reparsing, the same as url()->absoluteString().
  return url->absoluteString();
}

std::optional<URL> URLComponents::url() const {
  auto text = string();
  if (!text) return std::nullopt;
  return URL::parse(*text);
}

std::optional<URL> URL::fromHandle(CURLU* u) {
  auto text = part(u, CURLUPART_URL, kParseFlags);
  auto scheme = part(u, CURLUPART_SCHEME, CURLU_NON_SUPPORT_SCHEME);
  if (!text || !scheme) return std::nullopt;
  URL url;
  url.text_ = std::move(*text);
  url.scheme_ = std::move(*scheme);
  url.host_ = part(u, CURLUPART_HOST);
  // A port that is not wholly a decimal int leaves port_ empty instead of failing the parse.
  if (auto port = part(u, CURLUPART_PORT)) {
    int value = 0;
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec == std::errc() && end == port->data() + port->size()) url.port_ = value;
  }
  // With no path from curl, "/" is used.
  url.path_ = part(u, CURLUPART_PATH).value_or("/");
  url.query_ = part(u, CURLUPART_QUERY);
  return url;
}

}  // namespace platform::net
