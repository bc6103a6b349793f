/*
 * Turns a count of milliseconds since 1970 into the program's UTC text. utc_time_text splits the
 * count into whole days and the milliseconds within the day, converts the days to a calendar date
 * with civil_from_days, then formats both parts. utc_time_text_from_seconds checks that the
 * conversion to milliseconds stays in range before delegating, and now_millis supplies the count
 * from the system clock.
 */
#include "common/time_text.h"

#include <chrono>
#include <cstdio>
#include <limits>

namespace tallowfen {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a calendar date, by Howard Hinnant's civil_from_days.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  // Rounds down for negative z, so day counts before the epoch fall into the previous 146097-day
  // (400-year) cycle rather than the next one.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string utc_time_text(std::int64_t millis) {
  // Floor division, so that instants before 1970 fall on the right day.
  std::int64_t days = millis / kMillisPerDay;
  // Example: millis -1 gives days 0 and in_day -1, corrected below to day -1 and 86399999, which
  // prints 1969-12-31T23:59:59.999Z.
  std::int64_t in_day = millis % kMillisPerDay;
  if (in_day < 0) {
    days -= 1;
    in_day += kMillisPerDay;
  }
  const CivilDate date = civil_from_days(days);
  const auto ms = static_cast<unsigned>(in_day % 1000);
  const auto seconds = static_cast<unsigned>(in_day / 1000);

  char year[24];
  const bool plain = date.year >= 0 && date.year <= 9999;
  // Outside 0-9999 the sign is forced and width 5 includes it, so year -1 prints "-0001" and year
  // 10000 prints "+10000".
  std::snprintf(year, sizeof year, plain ? "%04lld" : "%+05lld", static_cast<long long>(date.year));
  char text[64];
  std::snprintf(text, sizeof text, "%s-%02u-%02uT%02u:%02u:%02u.%03uZ", year, date.month, date.day,
                seconds / 3600, seconds / 60 % 60, seconds % 60, ms);
  return text;
}

std::optional<std::string> utc_time_text_from_seconds(std::int64_t seconds) {
  // Both limits truncate toward zero, so any count between them stays within int64 range after
  // multiplying by 1000.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1000;
  if (seconds > kMax || seconds < kMin) return std::nullopt;
  return utc_time_text(seconds * 1000);
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tallowfen
