/*
 * Parses an RFC 3339 time into seconds since the Unix epoch plus nanoseconds by walking the text
 * with one cursor: each helper reads at `at`, advances past what it matched, and answers none on a
 * mismatch. Field ranges are checked only after the whole text has matched, with std::chrono's
 * year_month_day judging the date. The offset is subtracted, so texts written in different zones
 * that name the same instant give equal StoredTimes.
 */
#include "credentials/stored_time.h"

#include <chrono>

namespace tallowfen {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 86'400;

// Reads `count` digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, int count) {
  // Helpers only advance within the text, so `at` never exceeds its size and this subtraction
  // cannot wrap.
  if (text.size() - at < static_cast<std::size_t>(count)) return std::nullopt;
  int value = 0;
  for (int i = 0; i < count; ++i, ++at) {
    char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool expect(std::string_view text, std::size_t& at, std::string_view one_of) {
  if (at >= text.size() || one_of.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

// Digits of a fraction of a second as nanoseconds; at least one digit.
std::optional<std::uint32_t> fraction(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  std::uint32_t nanos = 0;
  // The first digit is worth 100,000,000 ns; after the ninth the scale is 0, so later digits are
  // still consumed but add nothing: ".5" gives 500,000,000 and ".1234567891" gives 123,456,789.
  std::uint32_t scale = 100'000'000;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
    scale /= 10;
    ++at;
  }
  if (at == start) return std::nullopt;
  return nanos;
}

// Seconds east of UTC: Z, or ±HH:MM.
std::optional<int> offset(std::string_view text, std::size_t& at) {
  if (expect(text, at, "Zz")) return 0;
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  // The sign is read before the digits, so "-00:00" is accepted and means 0.
  const int sign = text[at++] == '-' ? -1 : 1;
  auto hours = digits(text, at, 2);
  if (!hours || !expect(text, at, ":")) return std::nullopt;
  auto minutes = digits(text, at, 2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  // Example: "+05:30" gives 19,800 seconds east.
  return sign * (*hours * 3600 + *minutes * 60);
}

}  // namespace

std::optional<StoredTime> parse_stored_time(std::string_view text) {
  std::size_t at = 0;
  auto y = digits(text, at, 4);
  if (!y || !expect(text, at, "-")) return std::nullopt;
  auto m = digits(text, at, 2);
  if (!m || !expect(text, at, "-")) return std::nullopt;
  auto d = digits(text, at, 2);
  if (!d || !expect(text, at, "Tt")) return std::nullopt;
  auto hh = digits(text, at, 2);
  if (!hh || !expect(text, at, ":")) return std::nullopt;
  auto mm = digits(text, at, 2);
  if (!mm || !expect(text, at, ":")) return std::nullopt;
  auto ss = digits(text, at, 2);
  if (!ss) return std::nullopt;
  std::uint32_t nanos = 0;
  if (expect(text, at, ".")) {
    auto part = fraction(text, at);
    if (!part) return std::nullopt;
    nanos = *part;
  }
  auto east = offset(text, at);
  // Trailing text after the offset rejects the whole time.
  if (!east || at != text.size()) return std::nullopt;

  const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)},
                            day{static_cast<unsigned>(*d)}};
  // A leap second (60) is allowed, as in RFC 3339.
  if (!date.ok() || *hh > 23 || *mm > 59 || *ss > 60) return std::nullopt;
  // Days since 1970-01-01, negative for earlier dates.
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  // Example: "1970-01-02T00:00:00+01:00" gives 86,400 - 3,600 = 82,800. A leap second ":60" lands
  // on the same instant as the next minute's ":00".
  return StoredTime{days * kSecondsPerDay + *hh * 3600 + *mm * 60 + *ss - *east, nanos};
}

}  // namespace tallowfen
