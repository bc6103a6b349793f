// Reading the time a record was stored: RFC 3339 texts compared as instants.
#include "credentials/stored_time.h"

#include <gtest/gtest.h>

#include "common/time_text.h"

namespace tallowfen {
namespace {

// Each text maps to seconds since the Unix epoch plus a nanosecond part. The offset is taken away
// to get UTC, so 09:30+01:00 and the previous day's 23:00-09:30 both give 1741077000. Lowercase t
// and z are accepted, and fraction digits past nine are dropped. The leap second 23:59:60 reads as
// the next day's first second, 1483228800.
TEST(StoredTime, ReadsRfc3339Instants) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  // Before 1970 the seconds round down and the nanos stay non-negative: 23:59:59.5 on the last day
  // of 1969 is -1 s plus 500000000 ns.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2025-03-04T08:30:00.000Z", 1741077000, 0},
      {"2025-03-04T08:30:00.123Z", 1741077000, 123'000'000},
      {"2025-03-04t08:30:00.1234567891z", 1741077000, 123'456'789},
      {"2025-03-04T09:30:00+01:00", 1741077000, 0},
      {"2025-03-03T23:00:00-09:30", 1741077000, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
      {"2024-02-29T00:00:00Z", 1709164800, 0},
      {"2016-12-31T23:59:60Z", 1483228800, 0},  // a leap second
      {"0000-01-01T00:00:00Z", -62167219200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto time = parse_stored_time(c.text);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->seconds, c.seconds);
    EXPECT_EQ(time->nanos, c.nanos);
  }
}

// The parser refuses a date alone or a time without an offset, and a space for T. It refuses
// impossible dates, such as 30 February or 29 February in 2023, and hours, minutes, seconds or
// offsets out of range. It also refuses a fraction with no digits, an offset without a colon,
// trailing space, a signed five-digit year and a one-digit month.
TEST(StoredTime, RefusesWhatIsNotAnInstant) {
  for (const char* text :
       {"", "yesterday", "2025-03-04", "2025-03-04T08:30:00", "2025-03-04 08:30:00Z",
        "2025-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2025-13-01T00:00:00Z",
        "2025-03-04T24:00:00Z", "2025-03-04T08:60:00Z", "2025-03-04T08:30:61Z",
        "2025-03-04T08:30:00.Z", "2025-03-04T08:30:00+24:00", "2025-03-04T08:30:00+0100",
        "2025-03-04T08:30:00Z ", "+10000-01-01T00:00:00.000Z", "2025-3-04T08:30:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_stored_time(text));
  }
}

// Whatever the program writes itself (a forget mark's time) reads back as the same instant.
TEST(StoredTime, ReadsTheTimesTheProgramWrites) {
  for (std::int64_t millis :
       {std::int64_t{0}, std::int64_t{-500}, std::int64_t{1741077000123}, now_millis()}) {
    SCOPED_TRACE(millis);
    // C++ division truncates toward zero, so subtracting 999 first makes it round down for
    // negative values. For -500: (-1499)/1000 = -1 s, and (-500 + 1000) * 1000000 = 500000000 ns.
    const std::int64_t seconds = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
    const auto nanos = static_cast<std::uint32_t>((millis - seconds * 1000) * 1'000'000);
    EXPECT_EQ(parse_stored_time(utc_time_text(millis)), (StoredTime{seconds, nanos}));
  }
}

}  // namespace
}  // namespace tallowfen
