#pragma once

#include <string>
#include <string_view>

namespace platform {

// The running system's version, as major, minor and patch numbers.
struct OperatingSystemVersion {
  long majorVersion = 0;
  long minorVersion = 0;
  long patchVersion = 0;

  // "major.minor.patch", the patch always written.
  std::string string() const;
  // The leading dotted numbers of a version text ("22.04" → 22.4.0, "6.1.0-18-amd64" → 6.1.0); parts that are
  // missing are 0. None of the three when the text does not start with a digit.
  static bool parse(std::string_view text, OperatingSystemVersion& out);

  friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// VERSION_ID of os-release (/etc/os-release, else /usr/lib/os-release), else the kernel release from uname;
// 0.0.0 when neither yields a number. Worked out once per process.
const OperatingSystemVersion& operatingSystemVersion();

}  // namespace platform
