/*
 * Runs a loopback HTTP server on cpp-httplib that records each request outside /_standin/ and
 * answers it from the first that applies: a CORS preflight reply, the control handler, the 413
 * body limits, the path's scripted queue, its default answer, the built-in ingest reply, the
 * device flow, else 404. Request handlers and StandinServer's methods share one State under
 * state.mutex; its condition variable `changed` is notified on each recorded request and when stop
 * begins, waking wait_for_requests and delayed answers. Dropped and dripped answers act on the
 * connection's socket, found by its port pair. start must precede stop.
 */
#include "server/standin.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>

#include "server/state.h"

namespace tallowfen::standin {
namespace {

constexpr std::string_view kControlPrefix = "/_standin/";
constexpr std::string_view kIngestPath = "/api/sessions/ingest";

bool iequals(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false when the lengths differ, so only equal-length names
  // can match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// cpp-httplib adds the connection's addresses as pseudo-headers; they were never sent.
bool is_pseudo_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Records the request as it arrives; the number it gets.
std::uint64_t record(State& state, const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  r.arrival = Clock::now();
  std::lock_guard lock(state.mutex);
  // reset_locked leaves next_seq alone, so sequence numbers keep rising across resets; notify_all
  // wakes wait_for_requests and delayed answers, which recheck their own conditions.
  r.seq = state.next_seq++;
  state.records.push_back(std::move(r));
  state.changed.notify_all();
  return state.records.back().seq;
}

void record_status(State& state, std::uint64_t seq, int status) {
  std::lock_guard lock(state.mutex);
  // Found by sequence number, since requests arriving meanwhile append to records; if a reset
  // cleared the record, nothing is written.
  for (auto& r : state.records) {
    if (r.seq == seq) r.status = status;
  }
}

// The page runs under the shell's custom scheme, or on loopback in browser tests.
bool allowed_origin(std::string_view origin) {
  if (origin == "tallowfen://localhost") return true;
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (!origin.starts_with(host)) continue;
    std::string_view rest = origin.substr(host.size());
    if (rest.empty()) return true;
    return rest.size() > 1 && rest[0] == ':' &&
           std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

void add_cors(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty() || !allowed_origin(origin)) return;
  // The allowed origin is echoed back, with Vary: Origin since the header depends on the request;
  // a disallowed origin gets no CORS headers at all.
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  if (req.method != "OPTIONS") return;
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  std::string asked = req.get_header_value("Access-Control-Request-Headers");
  // Whatever headers the preflight asked for are allowed; with none asked, content-type.
  res.set_header("Access-Control-Allow-Headers", asked.empty() ? "content-type" : asked);
  res.set_header("Access-Control-Max-Age", "600");
}

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// The socket of the request's connection, or -1. cpp-httplib does not hand a handler its
// socket, so find the one whose two ports are the request's.
int connection_socket(const httplib::Request& req) {
  std::error_code ec;
  // /proc/self/fd lists the process's open descriptors by number. Non-numeric names are skipped,
  // getsockname fails on descriptors that are not sockets and getpeername on unconnected ones such
  // as the listener, so only connected sockets reach the port comparison.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    // A connection is identified by both ports together, e.g. local 8080 and peer 51234.
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) return fd;
  }
  return -1;
}

// Closes the request's connection; the library's own write of the response then fails and it
// closes the socket itself.
void drop_connection(int fd) {
  // shutdown rather than close leaves the descriptor owned by the library, so it is closed only
  // once; -1 from a failed lookup is ignored.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// Waits `time` unless the server stops first; true when it stops.
bool wait_or_stop(State& state, std::chrono::milliseconds time) {
  std::unique_lock lock(state.mutex);
  // Returns true when stopping is set, before the call or on a notification, and false once `time`
  // passes without it; wake-ups for new records just resume the wait.
  return state.changed.wait_for(lock, time, [&] { return state.stopping; });
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; partial sends resume where they
    // stopped, and an error or zero-byte send returns false.
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The answer's status line and headers as they go on the wire; the connection closes after it.
std::string raw_head(const Answer& answer) {
  // The reason phrase is empty, e.g. "HTTP/1.1 503 \r\n"; Connection: close matches the shutdown
  // after the last byte.
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " \r\n";
  if (!answer.content_type.empty()) head += "Content-Type: " + answer.content_type + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

// Writes the answer at the pace of its drip, then closes the connection. Ends early when the
// client goes away or the server stops.
void drip_answer(State& state, int fd, const Answer& answer) {
  const Drip& drip = *answer.drip;
  const std::string head = raw_head(answer);
  const std::string whole = head + answer.body;
  std::string_view rest = whole;
  // With headers_at_once the head goes out at once and only the body is split; a failed head write
  // empties `rest` so nothing more is sent.
  if (drip.headers_at_once) {
    rest.remove_prefix(head.size());
    if (!send_all(fd, head)) rest = {};
  }
  // Each piece, the first included, waits `every` first: a 60-byte head and 10-byte body at piece
  // 1 every 1000 ms take 70 seconds. A stop during any wait ends the loop.
  while (!rest.empty() && !wait_or_stop(state, drip.every)) {
    std::size_t n = std::min(drip.piece, rest.size());
    if (!send_all(fd, rest.substr(0, n))) break;
    rest.remove_prefix(n);
  }
  drop_connection(fd);
}

std::optional<Answer> next_answer(State& state, const std::string& path) {
  std::lock_guard lock(state.mutex);
  // Scripted answers are consumed one per request in order; an emptied queue stays in the map and
  // falls through to the default, which is copied, never consumed. Lookup is by req.path, so the
  // query string does not matter.
  if (auto it = state.scripts.find(path); it != state.scripts.end() && !it->second.empty()) {
    Answer answer = std::move(it->second.front());
    it->second.pop_front();
    return answer;
  }
  if (auto it = state.defaults.find(path); it != state.defaults.end()) return it->second;
  return std::nullopt;
}

void serve_answer(State& state, const httplib::Request& req, httplib::Response& res,
                  const Answer& answer) {
  // When the server stops during the delay, the connection is dropped instead of answered;
  // Answer::hang's 24-hour delay thus ends only with stop.
  bool stopping = answer.delay.count() > 0 && wait_or_stop(state, answer.delay);
  if (answer.drop || stopping) {
    drop_connection(connection_socket(req));
    return;
  }
  if (answer.drip) {
    // A dripped answer is written on the socket itself and res is left untouched; with no socket
    // found this handler writes nothing.
    if (int fd = connection_socket(req); fd >= 0) drip_answer(state, fd, answer);
    return;
  }
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.content_type.empty()) {
    res.body = answer.body;
  } else {
    res.set_content(answer.body, answer.content_type);
  }
}

// A server that accepts every well-formed payload from a caller with a Bearer token.
void serve_ingest(const httplib::Request& req, httplib::Response& res) {
  std::string authorization = req.get_header_value("Authorization");
  // A header of exactly "Bearer " (7 characters) carries no token and is refused like a missing
  // one.
  if (!authorization.starts_with("Bearer ") || authorization.size() == 7) {
    reply_json(res, 401, {{"error", "unauthorized"}});
    return;
  }
  json::Value payload = parse_or_null(req.body);
  if (!payload.is_object() || !payload["events"].is_array() || !payload["metadata"].is_object()) {
    reply_json(res, 400, {{"error", "invalid payload"}});
    return;
  }
  json::Value session = payload["metadata"]["session_id"];
  // For {"events":[a,b],"metadata":{"session_id":"s1"}} the reply holds sessionId "s1" and events
  // 2; a non-string session_id yields "sess_standin".
  reply_json(res, 200,
             {{"projectId", "proj_standin"},
              {"sessionId", session.is_string() ? session : json::Value("sess_standin")},
              {"events", payload["events"].size()}});
}

// Whether a body of `size` bytes is over the limit set for the server, or holds a text refused.
bool too_large(State& state, std::string_view body, std::size_t size) {
  std::lock_guard lock(state.mutex);
  // `size` is the length as received, so the limit still applies when keep_bodies(false) left
  // `body` empty; refused texts then find nothing to match.
  if (state.max_body_bytes != 0 && size > state.max_body_bytes) return true;
  return std::any_of(state.refused_texts.begin(), state.refused_texts.end(),
                     [&](const std::string& text) { return body.find(text) != body.npos; });
}

void respond(State& state, const httplib::Request& req, httplib::Response& res,
             std::size_t body_size, bool control) {
  add_cors(req, res);
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  if (control) {
    serve_control(state, req, res);
    return;
  }
  // Limits come before scripts, so a 413 does not consume the path's next scripted answer.
  if (too_large(state, req.body, body_size)) {
    // What a proxy's cap on bodies answers.
    res.status = 413;
    res.set_content("<html><head><title>413 Request Entity Too Large</title></head></html>",
                    "text/html");
    return;
  }
  if (std::optional<Answer> answer = next_answer(state, req.path)) {
    serve_answer(state, req, res, *answer);
    return;
  }
  if (req.method == "POST" && req.path == kIngestPath) {
    serve_ingest(req, res);
    return;
  }
  if (serve_device_flow(state, req, res)) return;
  reply_json(res, 404, {{"error", "not_found"}});
}

// `body_size` is the body's length as received, also when the body itself was not kept.
void handle(State& state, const httplib::Request& req, httplib::Response& res,
            std::size_t body_size) {
  // Control requests are neither recorded nor given a status, so they never show in requests() or
  // wait_for_requests.
  const bool control = std::string_view(req.path).starts_with(kControlPrefix);
  if (control) {
    respond(state, req, res, body_size, control);
    return;
  }
  // Recording before answering lets wait_for_requests see a request while its delayed or hanging
  // answer is still pending.
  const std::uint64_t seq = record(state, req);
  respond(state, req, res, body_size, control);
  // Dropped and dripped answers leave res.status as the handler received it; only a positive
  // status is copied into the record.
  if (res.status > 0) record_status(state, seq, res.status);
}

}  // namespace

// Caller must hold state.mutex. The config, keep_bodies, stopping, next_seq and next_code are left
// as they are.
void reset_locked(State& state) {
  state.max_body_bytes = 0;
  state.refused_texts.clear();
  state.scripts.clear();
  state.defaults.clear();
  state.records.clear();
  state.codes.clear();
  state.code_created.clear();
}

json::Value parse_or_null(std::string_view text) {
  // With exceptions off, invalid text yields a discarded value whose is_object and is_string are
  // false, so callers' type checks reject it.
  return json::Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

std::string dump(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

void reply_json(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

Answer Answer::json(int status, std::string body) {
  return Answer{.status = status, .body = std::move(body)};
}

Answer Answer::text(int status, std::string body) {
  return Answer{.status = status, .body = std::move(body), .content_type = "text/plain"};
}

Answer Answer::dropped(std::chrono::milliseconds delay) {
  return Answer{.delay = delay, .drop = true};
}

Answer Answer::hang() {
  return Answer{.delay = std::chrono::hours(24), .drop = true};
}

Answer Answer::dripped(Drip pace) const {
  Answer out = *this;
  out.drip = pace;
  return out;
}

std::vector<std::string> taken_texts(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> texts;
  for (const auto& request : requests) {
    // A request dropped or dripped keeps status 0 and, like a 413, adds no texts.
    if (request.status != 200) continue;
    const json::Value body = parse_or_null(request.body);
    if (!body.is_object() || !body.contains("events")) continue;
    for (const auto& event : body["events"]) {
      if (!event.is_object() || !event.contains("data") || !event["data"].is_object()) continue;
      const json::Value& text = event["data"]["text"];
      if (text.is_string()) texts.push_back(text.get<std::string>());
    }
  }
  return texts;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

StandinServer::StandinServer(Config config) : state_(std::make_shared<State>()) {
  state_->config = std::move(config);
}

StandinServer::~StandinServer() {
  stop();
}

Result<void> StandinServer::start(int port) {
  // A client that goes away before its answer must not kill the process on our write.
  signal(SIGPIPE, SIG_IGN);
  State& state = *state_;
  // Handlers capture State by reference; it lives behind state_, so its address stays fixed while
  // the server thread runs.
  auto handler = [&state](const httplib::Request& req, httplib::Response& res) {
    handle(state, req, res, req.body.size());
  };
  // Ingest bodies come through a content reader, so that a server told to forget bodies never
  // holds one (benchmarks post hundreds of megabytes); everything else reads its body whole.
  state.http.Post(
      std::string(kIngestPath), [&state](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& read) {
        bool keep = true;
        {
          std::lock_guard lock(state.mutex);
          keep = state.keep_bodies;
        }
        httplib::Request whole = req;
        std::size_t size = 0;
        // `size` counts every byte even when none is kept, which too_large needs; when the read
        // fails the request is neither recorded nor answered.
        const bool received = read([&whole, &size, keep](const char* data, std::size_t length) {
          size += length;
          if (keep) whole.body.append(data, length);
          return true;
        });
        if (received) handle(state, whole, res, size);
      });
  const std::string any = ".*";
  state.http.Get(any, handler).Post(any, handler).Put(any, handler).Patch(any, handler);
  state.http.Delete(any, handler).Options(any, handler);
  // Delayed and hanging answers each hold a worker; keep plenty, and let idle keep-alive
  // connections go soon so stop() is quick.
  state.http.new_task_queue = [] { return new httplib::ThreadPool(32); };
  state.http.set_keep_alive_timeout(2);
  // Port 0 keeps whatever free port bind_to_any_port returns; any other port is used as given, and
  // -1 marks a failed bind either way.
  int bound = port == 0 ? state.http.bind_to_any_port("127.0.0.1")
                        : (state.http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) return fail("Unable to listen on 127.0.0.1:" + std::to_string(port));
  state.port = bound;
  state.thread = std::thread([&state] { state.http.listen_after_bind(); });
  // stop() only works on a running server; the socket already queues connections meanwhile.
  while (!state.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void StandinServer::stop() {
  State& state = *state_;
  // A server never started, or already joined, has no joinable thread, so the destructor's second
  // stop does nothing.
  if (!state.thread.joinable()) return;
  {
    std::lock_guard lock(state.mutex);
    // Set under the lock before notify_all, so no waiter can check the predicate between the two
    // and miss the wake-up.
    state.stopping = true;
  }
  state.changed.notify_all();
  state.http.stop();
  state.thread.join();
}

int StandinServer::port() const {
  return state_->port;
}

std::string StandinServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

void StandinServer::script(const std::string& path, std::vector<Answer> answers) {
  std::lock_guard lock(state_->mutex);
  // Appended after any answers still queued for the path.
  auto& queue = state_->scripts[path];
  for (Answer& answer : answers) queue.push_back(std::move(answer));
}

void StandinServer::set_default(const std::string& path, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->defaults[path] = std::move(answer);
}

void StandinServer::set_config(Config config) {
  std::lock_guard lock(state_->mutex);
  state_->config = std::move(config);
}

void StandinServer::keep_bodies(bool keep) {
  std::lock_guard lock(state_->mutex);
  state_->keep_bodies = keep;
}

void StandinServer::refuse_bodies_over(std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->max_body_bytes = bytes;
}

void StandinServer::refuse_bodies_containing(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->refused_texts.push_back(std::move(text));
}

void StandinServer::reset() {
  std::lock_guard lock(state_->mutex);
  reset_locked(*state_);
}

std::vector<RecordedRequest> StandinServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<RecordedRequest> StandinServer::requests(std::string_view path) const {
  std::vector<RecordedRequest> out;
  std::lock_guard lock(state_->mutex);
  for (const auto& r : state_->records) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool StandinServer::wait_for_requests(std::string_view path, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Rechecked on each wake-up from record; a count already reached returns true at once, and
  // records count only since the last reset.
  return state_->changed.wait_for(lock, timeout, [&] {
    return std::size_t(std::count_if(state_->records.begin(), state_->records.end(),
                                     [&](const auto& r) { return r.path == path; })) >= count;
  });
}

std::vector<DeviceCode> StandinServer::device_codes() const {
  std::lock_guard lock(state_->mutex);
  return state_->codes;
}

Result<DeviceCode> StandinServer::decide(std::string_view user_code, bool approve) {
  std::lock_guard lock(state_->mutex);
  return decide_locked(*state_, user_code, approve);
}

}  // namespace tallowfen::standin
