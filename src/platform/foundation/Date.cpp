/*
 * Formats dates as UTC text, and adds minutes to a date while checking the clock's tick count for
 * overflow.
 */
#include "platform/foundation/Date.hpp"

#include <ctime>
#include <limits>

namespace platform {

std::string describe(Date date) {
  // Uses floor rather than truncation, so a time before the epoch rounds down to the earlier
  // second.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buffer;
}

std::optional<Date> Calendar::dateByAddingMinutes(long minutes, Date to) const {
  using Rep = Date::duration::rep;
  const auto delta = std::chrono::duration_cast<Date::duration>(std::chrono::minutes(minutes)).count();
  const Rep base = to.time_since_epoch().count();
  Rep sum = 0;
  // A sum beyond the tick type gives none.
  if (__builtin_add_overflow(base, delta, &sum)) return std::nullopt;
  return Date(Date::duration(sum));
}

}  // namespace platform
