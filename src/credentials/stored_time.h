// When a pairing record was stored, read from the RFC 3339 time text the page writes
// (`storedAt`), so that two records, or a record and a Forget, compare by time and not by text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowfen {

// An instant: whole seconds since 1970-01-01T00:00:00Z and the nanoseconds after them.
struct StoredTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const StoredTime&) const = default;
};

// YYYY-MM-DDTHH:MM:SS, an optional fraction (digits past the ninth are dropped), then Z or an
// offset ±HH:MM; "T" and "Z" may be lower case. None for anything else, or for a date or time
// that does not exist (February 30th, hour 24).
std::optional<StoredTime> parse_stored_time(std::string_view text);

}  // namespace tallowfen
