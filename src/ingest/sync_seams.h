// What a sync loop reaches outside its own source: the credential store, the sleep between
// passes, the diagnostic lines, the clock and the POST options. Tests replace them to drive turns.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/time_text.h"
#include "credentials/stored_credentials.h"
#include "ingest/post_ingest.h"
#include "ingest/refused_events.h"
#include "ingest/sync_pacing.h"

namespace tallowfen {

struct SyncSeams {
  std::function<LoadCredentialsResult()> load_credentials;
  std::function<void(std::chrono::seconds)> sleep;
  std::function<void(std::string_view line)> report;  // one line, without its line end
  MillisClock clock;
  PostOptions post_options;
};

// The real credential store, a blocking sleep, standard error and the system clock.
SyncSeams default_sync_seams();

// Writes one diagnostic line, with its line end, to standard error in one piece, as
// one_line_text (common/one_line_text.h) makes it.
void write_diagnostic_line(std::string_view line);

// Runs one turn of a loop so that nothing escaping it can end the loop: whatever it throws is
// reported once as "{source} sync failed: {cause}" and the loop carries on with its sleep.
void run_guarded(std::string_view source, const std::function<void()>& turn,
                 const SyncSeams& seams);

// The loop of both sources: the state is loaded once (a load that failed is tried again at the
// next turn), then turns and SYNC_INTERVAL sleeps for ever, no turn able to end the loop. What the
// loop remembers of refused events is kept from one turn to the next.
template <class State, class Load, class Turn>
[[noreturn]] void run_sync_loop(std::string_view source, Load&& load, Turn&& turn,
                                const SyncSeams& seams) {
  std::optional<State> state;
  RefusedEvents refused;
  for (;;) {
    run_guarded(
        source,
        [&] {
          if (!state) state = load();
          turn(*state, refused);
        },
        seams);
    seams.sleep(SYNC_INTERVAL);
  }
}

// The base a loop posts to: the stored apiBase whatever text it holds (the empty text included),
// else the built-in default.
std::string_view sync_api_base(const StoredCredentials& credentials,
                               std::string_view default_api_base);

}  // namespace tallowfen
