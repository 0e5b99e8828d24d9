/*
 * Works out the system version once per process. VERSION_ID from an os-release file is tried first
 * and the uname kernel release second. Both texts go through the same dotted-number parser, which
 * fills an OperatingSystemVersion.
 */
#include "platform/foundation/ProcessInfo.hpp"

#include <sys/utsname.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>

namespace platform {
namespace {

// The unquoted value of VERSION_ID in an os-release file.
std::optional<std::string> osReleaseVersionID(const char* path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "VERSION_ID=";
    // rfind starting at position 0 acts as a starts-with test.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // Strips one matching pair of quotes, so a quoted 22.04 becomes 22.04; a lone or mismatched
    // quote is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string OperatingSystemVersion::string() const {
  return std::to_string(majorVersion) + "." + std::to_string(minorVersion) + "." + std::to_string(patchVersion);
}

bool OperatingSystemVersion::parse(std::string_view text, OperatingSystemVersion& out) {
  long parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) {
      if (i == 0) return false;
      break;
    }
    // Example trace for "6.1.0-18-amd64": reads 6, skips the dot, reads 1, skips the dot, reads 0,
    // then the '-' ends the loop, giving 6.1.0.
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), parts[i]);
    if (ec != std::errc()) return false;
    pos = static_cast<std::size_t>(end - text.data());
    if (pos >= text.size() || text[pos] != '.') break;
    ++pos;
  }
  out = {parts[0], parts[1], parts[2]};
  return true;
}

const OperatingSystemVersion& operatingSystemVersion() {
  static const OperatingSystemVersion version = [] {
    OperatingSystemVersion v;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
      if (auto id = osReleaseVersionID(path)) {
        if (OperatingSystemVersion::parse(*id, v)) return v;
        // A file that has VERSION_ID but does not parse ends the search: the second file is not
        // read, and uname is tried next.
        break;
      }
    }
    utsname names{};
    if (uname(&names) == 0 && OperatingSystemVersion::parse(names.release, v)) return v;
    return OperatingSystemVersion{};
  }();
  return version;
}

}  // namespace platform
