/*
 * Supplies the live seams of a sync loop and writes diagnostic lines to standard error. It wraps
 * each loop turn so that any exception becomes one reported line instead of ending the loop, and
 * it picks the API base from the stored credentials.
 */
#include "ingest/sync_seams.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "common/one_line_text.h"
#include "credentials/credential_store.h"

namespace tallowfen {

SyncSeams default_sync_seams() {
  return SyncSeams{
      .load_credentials = [] { return load_credentials(); },
      .sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); },
      .report = write_diagnostic_line,
      .clock = now_millis,
      .post_options = {},
  };
}

namespace {

// What a caught exception says of itself.
std::string cause_of(const std::exception_ptr& caught) {
  try {
    // Rethrowing is the only way to inspect an exception_ptr. bad_alloc is caught before
    // std::exception, so running out of memory gets a fixed phrase instead of its what() text.
    std::rethrow_exception(caught);
  } catch (const std::bad_alloc&) {
    return "memory ran out";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

}  // namespace

void write_diagnostic_line(std::string_view line) {
  std::string text = one_line_text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void run_guarded(std::string_view source, const std::function<void()>& turn,
                 const SyncSeams& seams) {
  try {
    turn();
  } catch (...) {
    // Building the report string can itself throw, for example when memory runs out, so the report
    // is guarded too.
    try {
      seams.report(std::string(source) + " sync failed: " + cause_of(std::current_exception()));
    } catch (...) {
      // Not even the line could be made; the loop must still go on.
    }
  }
}

std::string_view sync_api_base(const StoredCredentials& credentials,
                               std::string_view default_api_base) {
  return credentials.api_base ? std::string_view(*credentials.api_base) : default_api_base;
}

}  // namespace tallowfen
