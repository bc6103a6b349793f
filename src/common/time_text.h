// UTC time texts in the one form the program writes itself, YYYY-MM-DDTHH:MM:SS.mmmZ, and the
// clock in milliseconds since 1970 that such texts are made from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tallowfen {

// The instant `millis` milliseconds after 1970-01-01T00:00:00Z (before it when negative) in the
// proleptic Gregorian calendar. Years outside 0000-9999 carry a sign and at least four digits
// (+10000, -0001). Every 64-bit count is a representable date, so this never fails.
std::string utc_time_text(std::int64_t millis);

// The same for a count of whole seconds; none when the count in milliseconds would leave the
// 64-bit range.
std::optional<std::string> utc_time_text_from_seconds(std::int64_t seconds);

// Milliseconds since 1970-01-01T00:00:00Z by the system clock.
std::int64_t now_millis();

// A source of milliseconds since 1970 (now_millis, or a fixed time in tests).
using MillisClock = std::function<std::int64_t()>;

}  // namespace tallowfen
