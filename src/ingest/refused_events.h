// What a sync loop remembers, from one pass to the next, of the events the server refused alone
// as too large. A refusal kept up over passes in which the server took other bodies shows that
// the event itself is beyond what the server takes; one that passes (a cap for a while, a server
// that takes nothing at all) shows nothing, and costs no event.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tallowfen {

// An event refused alone in this many passes, each of which the server took some other body in,
// is passed over. Until then, the events after it in its batch are posted again once a pass.
inline constexpr std::uint32_t REFUSED_PASSES_TO_PASS_OVER = 3;

// An event named by its file and its place there, nothing of its text: the start of its line and
// its index among the line's events.
struct EventKey {
  std::string file;
  std::uint64_t line_start = 0;
  std::size_t index = 0;
  auto operator<=>(const EventKey&) const = default;
};

struct RefusedEvents {
  struct Event {
    std::uint32_t counted_passes = 0;  // earlier passes that refused it while taking another body
    bool seen = false;                 // in a batch of this pass
    bool refused = false;              // refused alone in this pass
  };
  std::map<EventKey, Event> events;
  bool took_a_body = false;  // the server accepted some post in this pass
};

// A pass begins: nothing of it is seen, refused or taken yet (also after a pass cut short).
void start_refusal_pass(RefusedEvents& refused);

// A pass ends: it counts for every event it refused alone if the server took some body in it,
// and the events it did not see are forgotten (taken, passed over, or no longer read).
void finish_refusal_pass(RefusedEvents& refused);

// Whether `key` was refused alone in an earlier pass (it goes on waiting); it counts as seen.
bool known_refused(RefusedEvents& refused, const EventKey& key);

// Records that `key` was refused alone in this pass. True when it has now been refused in
// REFUSED_PASSES_TO_PASS_OVER passes that took another body, this one counted if it took one so
// far: the event is to be passed over, and is forgotten.
bool refused_for_good(RefusedEvents& refused, const EventKey& key);

}  // namespace tallowfen
