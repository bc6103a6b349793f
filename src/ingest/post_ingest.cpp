#include "ingest/post_ingest.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>
#include <thread>

#include "ingest/body_text.h"
#include "ingest/status_text.h"
#include "json/record.h"

namespace tallowfen {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// What one attempt brought back.
struct Attempt {
  enum class Kind {
    kNoResponse,  // nothing usable came back: retried
    kAnswer,      // a status and the whole body
    kBodyFailed,  // a status, but its body could not be received
  } kind = Kind::kNoResponse;
  long status = 0;
  std::string content_type{};
  std::string body{};
  std::string description{};  // why there is no response or no body
};

using Clock = std::chrono::steady_clock;

std::string millis(std::chrono::milliseconds time) {
  return std::to_string(time.count()) + " ms";
}

// Ends an attempt that stalls, crawls or lasts too long, so that no server or proxy holds a
// sync loop. It counts what curl hands on: body bytes sent, header lines received (a line only
// once it is complete) and body bytes received.
class Pace {
 public:
  explicit Pace(const PostOptions& options) : options_(options) {}

  void record(std::size_t bytes) {
    moved_ += bytes;
    last_move_ = Clock::now();
  }

  // `request_sent` is curl's count for the current request, which starts again at zero when a
  // redirect is followed.
  void sent(curl_off_t request_sent) {
    curl_off_t more = request_sent >= request_sent_ ? request_sent - request_sent_ : request_sent;
    request_sent_ = request_sent;
    if (more > 0) record(static_cast<std::size_t>(more));
  }

  // False once the attempt must end; fault() then says why.
  bool check(Clock::time_point now) {
    if (now - start_ >= options_.attempt_timeout) {
      fault_ = "the attempt took longer than " + millis(options_.attempt_timeout);
    } else if (now - last_move_ >= options_.stall_timeout) {
      fault_ = "nothing sent or received for " + millis(options_.stall_timeout);
    } else if (now - period_start_ >= options_.stall_timeout) {
      if (moved_ - period_moved_ < options_.min_bytes_per_stall) {
        fault_ = "less than " + std::to_string(options_.min_bytes_per_stall) +
                 " bytes sent or received in " + millis(options_.stall_timeout);
      }
      period_start_ = now;
      period_moved_ = moved_;
    }
    return fault_.empty();
  }

  // Empty while the attempt may go on.
  const std::string& fault() const { return fault_; }

 private:
  PostOptions options_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_move_ = start_;
  Clock::time_point period_start_ = start_;
  std::size_t moved_ = 0;         // sent and received so far
  std::size_t period_moved_ = 0;  // moved_ when the current period began
  curl_off_t request_sent_ = 0;
  std::string fault_{};
};

// Collects one attempt's answer from curl's callbacks. A redirect that curl follows brings a
// header block of its own; only the last block's status, content type and body count.
struct Receiver {
  std::size_t max_body_bytes = 0;
  Pace pace;
  long status = 0;
  std::string content_type{};
  bool has_location = false;
  bool redirected = false;     // a redirect's header block arrived, so curl follows it
  bool final_headers = false;  // the headers of the answer that ends the exchange arrived
  bool too_long = false;
  std::string body{};
};

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

// curl follows every 3xx answer that names a Location.
bool is_followed_redirect(long status, bool has_location) {
  return status >= 300 && status <= 399 && has_location;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& rx = *static_cast<Receiver*>(user);
  rx.pace.record(size * count);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    std::size_t space = line.find(' ');
    rx.status = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), rx.status);
    }
    rx.content_type.clear();
    rx.has_location = false;
    rx.body.clear();
  } else if (line == "\r\n" || line == "\n") {
    bool interim = rx.status >= 100 && rx.status < 200;
    bool redirect = is_followed_redirect(rx.status, rx.has_location);
    rx.redirected = rx.redirected || redirect;
    rx.final_headers = !interim && !redirect;
  } else if (starts_with_no_case(line, "content-type:")) {
    rx.content_type = trim_header_value(line.substr(13));
  } else if (starts_with_no_case(line, "location:")) {
    rx.has_location = !trim_header_value(line.substr(9)).empty();
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& rx = *static_cast<Receiver*>(user);
  std::size_t n = size * count;
  rx.pace.record(n);
  if (rx.body.size() + n > rx.max_body_bytes) {
    rx.too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  rx.body.append(data, n);
  return n;
}

// curl's own low-speed check averages over several seconds and its time-out gives no reason
// of ours; Pace does both. Called often while bytes move and about once a second when idle.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  Pace& pace = static_cast<Receiver*>(user)->pace;
  pace.sent(uploaded);
  return pace.check(Clock::now()) ? 0 : 1;
}

// A failure description: what kind of failure, the URL when one is known, then the cause.
std::string describe(std::string_view kind, std::string_view url, std::string_view cause) {
  std::string out(kind);
  if (!url.empty()) out.append(" for url (").append(url).append(")");
  if (!cause.empty()) out.append(": ").append(cause);
  return out;
}

// Why a request for `url` with `api_key` cannot be built, if it cannot. Never quotes the key.
std::optional<std::string> builder_problem(const std::string& url, std::string_view api_key) {
  UrlHandle parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return describe("builder error", "", "out of memory");
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc == CURLUE_BAD_SCHEME && url.find("://") == std::string::npos) {
    return describe("builder error", "", "relative URL without a base");
  }
  if (rc != CURLUE_OK) return describe("builder error", "", curl_url_strerror(rc));
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string_view s = scheme ? scheme : "";
  bool web = s == "http" || s == "https";
  curl_free(scheme);
  if (!web) return describe("builder error", url, "URL scheme is not allowed");
  // A header value holds no control characters; this also keeps the key from adding headers.
  for (unsigned char c : api_key) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return describe("builder error", "", "failed to parse header value");
    }
  }
  return std::nullopt;
}

// The one HTTP client of a call: a curl handle shared by the call's attempts, so that a later
// attempt may reuse the connection of an earlier one.
class Client {
 public:
  explicit Client(const PostOptions& options)
      : easy_(curl_easy_init(), curl_easy_cleanup), options_(options) {
    if (!easy_) return;
    CURL* h = easy_.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects: at most 10, to the schemes that redirect_protocols allows; curl drops our
    // Authorization header when host, port or scheme change (CURLOPT_UNRESTRICTED_AUTH stays
    // off).
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // A 301, 302 or 303 would otherwise turn the POST into a GET without the batch, and an
    // answer to that GET would count as delivery: post the whole batch again instead.
    curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // proxy answers are not ours
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  }

  // curl holds the address of error_.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return easy_ != nullptr; }

  Attempt send(const std::string& url, std::string_view api_key, const std::string& body) {
    if (auto problem = builder_problem(url, api_key)) return {.description = std::move(*problem)};
    CURL* h = easy_.get();
    HeaderList headers(nullptr, curl_slist_free_all);
    // "Expect:" keeps curl from sending its own Expect: 100-continue.
    std::string authorization = "Authorization: Bearer " + std::string(api_key);
    for (const char* line : {"Content-Type: application/json", authorization.c_str(), "Expect:"}) {
      curl_slist* longer = curl_slist_append(headers.get(), line);
      if (!longer) return {.description = describe("builder error", "", "out of memory")};
      headers.release();
      headers.reset(longer);
    }
    Receiver rx{.max_body_bytes = options_.max_body_bytes, .pace = Pace(options_)};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &rx);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &rx);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &rx);
    error_[0] = '\0';
    CURLcode rc = curl_easy_perform(h);
    // The list and the body die with this call; the handle must not point at them.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

    if (rc == CURLE_OK) {
      return {.kind = Attempt::Kind::kAnswer,
              .status = rx.status,
              .content_type = std::move(rx.content_type),
              .body = std::move(rx.body)};
    }
    std::string cause = error_[0] != '\0' ? error_ : curl_easy_strerror(rc);
    if (rx.too_long) {
      cause = "response body is longer than " + std::to_string(options_.max_body_bytes) + " bytes";
    } else if (!rx.pace.fault().empty()) {
      cause = "operation timed out: " + rx.pace.fault();
    }
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    std::string where = effective ? effective : url;
    if (rx.final_headers && rc != CURLE_TOO_MANY_REDIRECTS) {
      return {.kind = Attempt::Kind::kBodyFailed,
              .status = rx.status,
              .content_type = std::move(rx.content_type),
              .description = describe("request or response body error", where, cause)};
    }
    bool redirect_failed =
        rc == CURLE_TOO_MANY_REDIRECTS ||
        (rx.redirected && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT));
    return {.description =
                describe(redirect_failed ? "error following redirect" : "error sending request",
                         where, cause)};
  }

 private:
  Easy easy_;
  PostOptions options_;
  char error_[CURL_ERROR_SIZE] = {};
};

bool retried_status(long status) {
  return status == 429 || (status >= 500 && status <= 599);
}

// A server may echo what it was sent; the key must not reach an error text through it.
std::string without_key(std::string text, std::string_view api_key) {
  constexpr std::string_view kRedacted = "[redacted]";
  if (api_key.empty()) return text;
  for (std::size_t at = text.find(api_key); at != std::string::npos;
       at = text.find(api_key, at + kRedacted.size())) {
    text.replace(at, api_key.size(), kRedacted);
  }
  return text;
}

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

std::string ingest_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(INGEST_PATH);
}

const char* redirect_protocols(std::string_view url) {
  return starts_with_no_case(url, "http:") ? "http,https" : "https";
}

constexpr auto record_layout(json::RecordTag<IngestResponse>) {
  return json::layout("struct IngestResponse", json::field("projectId", &IngestResponse::projectId),
                      json::field("sessionId", &IngestResponse::sessionId),
                      json::field("events", &IngestResponse::events));
}

Result<IngestResponse> read_ingest_response(std::string_view body) {
  return json::read_record<IngestResponse>(body);
}

PostOutcome post_ingest_outcome(std::string_view base, std::string_view api_key,
                                const IngestPayload& payload, const PostOptions& options) {
  if (!curl_ready()) return {fail("HTTP request failed: builder error: libcurl did not start")};
  Client client(options);
  if (!client.ok()) return {fail("HTTP request failed: builder error: no HTTP client")};
  const std::string url = ingest_url(base);
  std::chrono::milliseconds wait = INGEST_INITIAL_BACKOFF;
  // Every attempt sends the same body: it is rendered once.
  const std::string body = render_payload(payload);

  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == INGEST_MAX_ATTEMPTS;
    Attempt answer = client.send(url, api_key, body);
    const bool success = answer.status >= 200 && answer.status <= 299;
    switch (answer.kind) {
      case Attempt::Kind::kNoResponse:
        if (last) return {fail("HTTP request failed: " + answer.description)};
        break;
      case Attempt::Kind::kBodyFailed:
        if (success) return {fail("Failed to parse response: " + answer.description)};
        if (!retried_status(answer.status) || last) {
          return {fail("API returned " + status_text(answer.status) + ": (no body)"),
                  answer.status};
        }
        break;
      case Attempt::Kind::kAnswer:
        if (success) {
          Result<IngestResponse> response = read_ingest_response(answer.body);
          if (response) return {std::move(response)};
          return {fail("Failed to parse response: " +
                       describe("error decoding response body", "", response.error()))};
        }
        if (!retried_status(answer.status) || last) {
          std::string text = decode_body_text(answer.body, answer.content_type);
          return {fail("API returned " + status_text(answer.status) + ": " +
                       without_key(std::move(text), api_key)),
                  answer.status};
        }
        break;
    }
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

Result<IngestResponse> post_ingest(std::string_view base, std::string_view api_key,
                                   const IngestPayload& payload, const PostOptions& options) {
  return post_ingest_outcome(base, api_key, payload, options).response;
}

}  // namespace tallowfen
