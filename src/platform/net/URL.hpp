#pragma once

#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;

namespace platform::net {

// An absolute URL, parsed with curl's URL parser. The parts are kept as written (percent-encoded, not decoded,
// dot segments kept), except that the scheme is lower case.
class URL {
 public:
  // None when the text is not an absolute URL with a scheme ("https://host/path"), or holds spaces or
  // control characters.
  static std::optional<URL> parse(std::string_view text);

  // The URL as curl writes it back.
  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // The host as written in the URL (an IPv6 address keeps its brackets); none for URLs without one.
  const std::optional<std::string>& host() const { return host_; }
  // The port only when the URL names one.
  std::optional<int> port() const { return port_; }
  // The path, percent-encoded; "/" when the URL has none.
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }

  // This URL with one more path component: the component's text is percent-encoded where a path may not hold
  // it (its slashes stay separators) and joined to the path by a single slash. Query and fragment are kept.
  URL appendingPathComponent(std::string_view component) const;

  friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

 private:
  URL() = default;
  static std::optional<URL> fromHandle(Curl_URL* handle);
  std::string text_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
};

// Builds a URL from parts given as plain text.
struct URLComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  // Plain, unencoded text: every byte that RFC 3986 does not allow in a path is percent-encoded as UTF-8
  // (a space becomes %20, "%" becomes %25); slashes stay path separators.
  std::string path;

  // The URL text; none when the parts do not form a URL: no or a malformed scheme, a host curl refuses, or
  // a non-empty path that does not start with "/" while a host is set.
  std::optional<std::string> string() const;
  std::optional<URL> url() const;
};

// Percent-encodes a path: keeps RFC 3986's unreserved characters, sub-delimiters, ":", "@" and "/".
std::string percentEncodePath(std::string_view path);

}  // namespace platform::net
