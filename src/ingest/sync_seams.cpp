#include "ingest/sync_seams.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "common/escape.h"
#include "common/utf8.h"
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

// The character of the well-formed UTF-8 sequence of `length` bytes at `p` when a line must not
// hold it as it is, else none.
std::optional<char32_t> escaped_character(const unsigned char* p, std::size_t length) {
  if (length == 1 && (p[0] < 0x20 || p[0] == 0x7f)) return p[0];
  if (length == 2 && p[0] == 0xc2 && p[1] <= 0x9f) return p[1];  // U+0080 to U+009F
  if (length == 3 && p[0] == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9)) {
    return U'\u2028' + (p[2] - 0xa8);  // the line and paragraph separators
  }
  return std::nullopt;
}

// What a caught exception says of itself.
std::string cause_of(const std::exception_ptr& caught) {
  try {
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

std::string one_line_text(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const auto* const end = p + line.size();
  while (p < end) {
    const std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) {
      out.append(kReplacementCharacter);
      ++p;
      continue;
    }
    if (const auto c = escaped_character(p, length)) {
      append_escape(out, *c);
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
    }
    p += length;
  }
  return out;
}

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
    try {
      seams.report(std::string(source) + " sync failed: " + cause_of(std::current_exception()));
    } catch (...) {
      // Not even the line could be made; the loop must still go on.
    }
  }
}

std::string held_back_line(std::string_view source) {
  return std::string(source) +
         " sync held back events until the next pass: " + refused_alone_cause();
}

std::string_view sync_api_base(const StoredCredentials& credentials,
                               std::string_view default_api_base) {
  return credentials.api_base ? std::string_view(*credentials.api_base) : default_api_base;
}

}  // namespace tallowfen
