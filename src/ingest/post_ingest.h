// post_ingest: delivers one ingest payload to the server, with up to three attempts, and reads
// the server's answer. The only place where session data leaves the computer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ingest/payload.h"

namespace tallowfen {

inline constexpr int INGEST_MAX_ATTEMPTS = 3;
// The wait after the first failed attempt; doubled after every wait (250 ms, then 500 ms).
inline constexpr std::chrono::milliseconds INGEST_INITIAL_BACKOFF{250};
inline constexpr std::string_view INGEST_PATH = "/api/sessions/ingest";

// The server's answer to an accepted payload (keys spelled as the server spells them).
struct IngestResponse {
  std::string projectId;
  std::string sessionId;
  std::uint32_t events = 0;
};

// Bounds that keep a misbehaving server (or proxy) from holding a sync loop or its memory. An
// attempt that stalls, crawls or outlasts its limit before the answer's headers are complete
// counts as one without a response, so it is retried; after them its body is a body error.
struct PostOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // Abort an attempt after this long without a byte sent or received, and also when a whole
  // period of this length moved fewer than `min_bytes_per_stall` bytes (a server that drips).
  std::chrono::milliseconds stall_timeout{60'000};
  std::size_t min_bytes_per_stall = 1024;
  // No attempt lasts longer, however steadily its bytes move: enough for a full batch over a
  // slow link.
  std::chrono::milliseconds attempt_timeout{5 * 60'000};
  // A longer answer body is a body error.
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  // Certificates trusted in place of the system's store (a PEM file); empty, as the program
  // leaves it, for the system's store. Tests trust their TLS stand-in with it.
  std::string ca_file{};
};

// The status of an answer that refuses a body as too large (many proxies cap bodies at 1 MiB).
inline constexpr long STATUS_PAYLOAD_TOO_LARGE = 413;

// What a post came to: the server's answer or the error text, and the status of the answer the
// error text reports (0 when there was none), for a caller that acts on a refusal.
struct PostOutcome {
  Result<IngestResponse> response;
  long refused_status = 0;
};

// POSTs `payload` to ingest_url(base) with the key as Bearer token. Retries (after 250 ms, then
// 500 ms) only when no response came or the status is 429 or 5xx. Errors:
//   "HTTP request failed: {description}"        no response on the third attempt
//   "Failed to parse response: {description}"   a 2xx answer whose body is not an IngestResponse
//   "API returned {status text}: {body text}"   any other status (429/5xx on the third attempt)
// Blocks the calling thread, including the waits. Never prints anything and never puts the
// key into an error text.
Result<IngestResponse> post_ingest(std::string_view base, std::string_view api_key,
                                   const IngestPayload& payload, const PostOptions& options = {});
// The same, with the status of an "API returned" refusal.
PostOutcome post_ingest_outcome(std::string_view base, std::string_view api_key,
                                const IngestPayload& payload, const PostOptions& options = {});

// The base with every trailing "/" removed, followed by INGEST_PATH.
std::string ingest_url(std::string_view base);

// The schemes a redirect of a post to `url` may lead to, as curl lists them: from http both,
// from https (and anything else) only https, so that no redirect sends a batch in the clear.
const char* redirect_protocols(std::string_view url);

// Reads a 2xx answer's body strictly: one object with the three keys (or a three-element
// array), nothing but white space after it. The error is the JSON reader's, with its position.
Result<IngestResponse> read_ingest_response(std::string_view body);

}  // namespace tallowfen
