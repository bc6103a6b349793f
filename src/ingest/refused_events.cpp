/*
 * Tracks events the server refused alone across sync passes. Each pass starts by clearing its
 * marks, marks events as seen or refused while it runs, then on finishing banks one pass per
 * refused event when took_a_body is set and drops the unseen ones.
 */
#include "ingest/refused_events.h"

namespace tallowfen {

void start_refusal_pass(RefusedEvents& refused) {
  refused.took_a_body = false;
  for (auto& [key, event] : refused.events) event.seen = event.refused = false;
}

void finish_refusal_pass(RefusedEvents& refused) {
  for (auto it = refused.events.begin(); it != refused.events.end();) {
    RefusedEvents::Event& event = it->second;
    if (!event.seen) {
      it = refused.events.erase(it);
      continue;
    }
    if (event.refused && refused.took_a_body) ++event.counted_passes;
    event.seen = event.refused = false;
    ++it;
  }
  refused.took_a_body = false;
}

bool known_refused(RefusedEvents& refused, const EventKey& key) {
  auto it = refused.events.find(key);
  if (it == refused.events.end()) return false;
  it->second.seen = true;
  return true;
}

bool refused_for_good(RefusedEvents& refused, const EventKey& key) {
  RefusedEvents::Event& event = refused.events[key];
  event.seen = event.refused = true;
  // The current pass counts only if a body was taken before this call; with counted_passes 2 and
  // took_a_body true, passes is 3, so the event is erased and true returned.
  const std::uint32_t passes = event.counted_passes + (refused.took_a_body ? 1 : 0);
  if (passes < REFUSED_PASSES_TO_PASS_OVER) return false;
  refused.events.erase(key);
  return true;
}

}  // namespace tallowfen
