#include "ingest/sync_seams.h"

#include <cstdio>
#include <string>
#include <thread>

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

void write_diagnostic_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string_view sync_api_base(const StoredCredentials& credentials,
                               std::string_view default_api_base) {
  return credentials.api_base ? std::string_view(*credentials.api_base) : default_api_base;
}

}  // namespace tallowfen
