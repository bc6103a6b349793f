// The stand-in server: a real HTTP server on loopback that speaks the server's ingest and device
// endpoints, answers from per-path scripts (status, body, delay, dropped connection, a slow
// drip) and records every request, so tests meet the program's HTTP code the way a user's
// machine would.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tallowfen::standin {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

// How a dripped answer reaches the client: `piece` bytes every `every`, like a server or proxy
// on a link that barely moves. With `headers_at_once` only the body drips.
struct Drip {
  std::size_t piece = 1;
  std::chrono::milliseconds every{1000};
  bool headers_at_once = false;
};

// One scripted answer. After `delay` the server either answers with the rest, or, when `drop`
// is set, closes the connection without writing a byte, or, with `drip`, writes the answer
// itself at that pace and then closes the connection.
struct Answer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  Headers headers{};  // extra response headers, e.g. Location
  std::chrono::milliseconds delay{0};
  bool drop = false;
  std::optional<Drip> drip{};

  static Answer json(int status, std::string body);
  static Answer text(int status, std::string body);
  // Closes the connection without an answer (after `delay`).
  static Answer dropped(std::chrono::milliseconds delay = {});
  // Accepts the request and never answers while the server runs.
  static Answer hang();
  // This answer, written at the pace of `drip`.
  Answer dripped(Drip drip) const;
};

// One request as it arrived.
struct RecordedRequest {
  std::uint64_t seq = 0;  // 1, 2, ... in arrival order
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query
  Headers headers;     // as received (names in the sender's case)
  std::string body;    // raw bytes
  Clock::time_point arrival;
  int status = 0;  // of the answer, once it was given (none for a dropped connection)

  // The first value of header `name` (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// What the device flow hands out on approval, and its timing.
struct Config {
  std::string api_key = "tfk_standin_key";
  std::string org_id = "org_standin";
  std::string org_name = "Stand-in Org";
  int interval_seconds = 3;
  int expires_in_seconds = 900;
};

// One device-code request as the flow sees it.
struct DeviceCode {
  std::string device_code{};
  std::string user_code{};
  enum class State { kPending, kApproved, kDenied, kDelivered } state = State::kPending;
};

// The texts of the message events in the ingest bodies among `requests` that were answered 200,
// in order: the messages a server took, each as often as it took it.
std::vector<std::string> taken_texts(const std::vector<RecordedRequest>& requests);

class StandinServer {
 public:
  explicit StandinServer(Config config = {});
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one) and serves on a thread of its own.
  Result<void> start(int port = 0);
  // Ends waits of delayed and hanging answers, closes the connections and joins the thread.
  void stop();

  int port() const;
  std::string base_url() const;  // http://127.0.0.1:<port>

  // Queues answers for `path`, used one per request in order; after them the path's default
  // answer (set_default), else the built-in behaviour, else 404.
  void script(const std::string& path, std::vector<Answer> answers);
  void set_default(const std::string& path, Answer answer);
  void set_config(Config config);
  // With false, ingest bodies are read and dropped as they arrive: the requests are recorded
  // with empty bodies, so long runs (benchmarks posting hundreds of megabytes) hold no memory
  // for them. The built-in ingest answer then sees no payload; set a default answer instead.
  void keep_bodies(bool keep);
  // Answers 413 to every request whose body is longer than `bytes` (0: no limit), before any
  // script or built-in answer, as a proxy in front of a server does; the request is recorded.
  void refuse_bodies_over(std::size_t bytes);
  // Answers 413 to every request whose body holds `text`, as a server does whose limit on one
  // field an event's value exceeds however small the body; before any script, like the cap.
  void refuse_bodies_containing(std::string text);
  // Forgets records, scripts, defaults, the body limits and device codes; keeps the config.
  void reset();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  // Waits until at least `count` requests reached `path`; false on time-out.
  bool wait_for_requests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout) const;

  // Device flow: the codes handed out so far, and the approval the connect page makes.
  std::vector<DeviceCode> device_codes() const;
  // Approves (or denies) the code with `user_code`; an empty one means the latest pending code.
  Result<DeviceCode> decide(std::string_view user_code, bool approve);

  struct State;  // shared with the request handlers

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tallowfen::standin
