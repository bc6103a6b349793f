/*
 * Checks UTC time formatting from signed 64-bit milliseconds or seconds, and the current-time
 * clock, against fixed strings. The cases cover negative times, which count back from the epoch so
 * that the milliseconds never print negative, leap rules, years beyond four digits, which take a
 * sign, and both ends of the int64 range. The seconds variant returns no value instead of
 * overflowing.
 */
#include "common/time_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace tallowfen {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

TEST(UtcTimeText, Cases) {
  const struct {
    std::int64_t millis;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-1000, "1969-12-31T23:59:59.000Z"},
      {-86'400'001, "1969-12-30T23:59:59.999Z"},
      {1'738'314'307'042, "2025-01-31T09:05:07.042Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},     // leap day of a 400-year
      {-2'203'891'200'000, "1900-03-01T00:00:00.000Z"},  // 1900 has no Feb 29
      {1'000'000'000'001, "2001-09-09T01:46:40.001Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "+10000-01-01T00:00:00.000Z"},
      {1'000'000'000'000'000, "+33658-09-27T01:46:40.000Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {-62'167'219'200'001, "-0001-12-31T23:59:59.999Z"},
      {-377'705'116'800'000, "-9999-01-01T00:00:00.000Z"},
      {-377'736'739'200'000, "-10000-01-01T00:00:00.000Z"},
      {kInt64Max, "+292278994-08-17T07:12:55.807Z"},
      {kInt64Min, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_time_text(c.millis), c.text) << c.millis;
  }
}

// kInt64Max / 1000 is 9223372036854775 seconds, and times 1000 that still fits. One more second
// would need 9223372036854776000 milliseconds, which is past 9223372036854775807. The minimum side
// works the same way, because the division truncates toward zero.
TEST(UtcTimeTextFromSeconds, MultipliesWhereTheMillisecondsFit) {
  EXPECT_EQ(utc_time_text_from_seconds(1), "1970-01-01T00:00:01.000Z");
  EXPECT_EQ(utc_time_text_from_seconds(-1), "1969-12-31T23:59:59.000Z");
  EXPECT_EQ(utc_time_text_from_seconds(1'000'000'000'000), "+33658-09-27T01:46:40.000Z");
  EXPECT_TRUE(utc_time_text_from_seconds(kInt64Max / 1000).has_value());
  EXPECT_TRUE(utc_time_text_from_seconds(kInt64Min / 1000).has_value());
  EXPECT_EQ(utc_time_text_from_seconds(kInt64Max / 1000 + 1), std::nullopt);
  EXPECT_EQ(utc_time_text_from_seconds(kInt64Min / 1000 - 1), std::nullopt);
}

TEST(NowMillis, IsTodayAndFormatsLikeEveryOtherTime) {
  const std::int64_t now = now_millis();
  EXPECT_GT(now, 1'700'000'000'000);  // after November 2023
  // The pattern allows exactly four unsigned year digits, so the clock must fall between years
  // 0000 and 9999.
  EXPECT_TRUE(std::regex_match(utc_time_text(now),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

}  // namespace
}  // namespace tallowfen
