// How much a sync loop does per pass and how long it rests between passes; both sources keep
// the same pace.
#pragma once

#include <chrono>
#include <cstddef>

namespace tallowfen {

// Log files visited per pass, taken from the front of the newest-first list.
inline constexpr std::size_t FILES_PER_PASS = 20;

// The sleep after every pass, and after every credential read that found none.
inline constexpr std::chrono::seconds SYNC_INTERVAL{30};

}  // namespace tallowfen
