#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// A point in time, as Foundation's Date.
using Date = std::chrono::system_clock::time_point;

inline Date now() { return std::chrono::system_clock::now(); }

// Foundation's standard description: "2026-12-14 13:05:09 +0000" (UTC, whole seconds).
std::string describe(Date date);

// The user's calendar. Adding minutes cannot fail for dates within the clock's range; outside it gives none.
class Calendar {
 public:
  static Calendar current() { return {}; }
  std::optional<Date> dateByAddingMinutes(long minutes, Date to) const;
};

}  // namespace platform
