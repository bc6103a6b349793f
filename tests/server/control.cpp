// The control API under /_standin/: what the C++ API offers, for tests in other processes
// (Playwright, end-to-end runs). Its own requests are not recorded.
//
//   GET  /_standin/requests[?path=P]   recorded requests, oldest first
//   POST /_standin/script              {"path": P, "answers": [A...], "default": A}
//   POST /_standin/reset               forget records, scripts, defaults, the body limit and
//                                      device codes
//   POST /_standin/limit               {"max_body_bytes": N}: answer 413 to longer bodies
//                                      (0: no limit)
//   POST /_standin/config              {"api_key", "org_id", "org_name", "interval",
//                                       "expires_in"}: any subset
//   GET  /_standin/device              the device codes handed out
//   POST /_standin/device/approve      {"user_code": C}: approve C, or the latest pending code
//   POST /_standin/device/deny         the same, denying
//
// An answer A is {"status", "body", "content_type", "headers": {name: value}, "delay_ms",
// "drop": true (close without answering), "hang": true (never answer)}; every key is optional.
#include "server/state.h"

namespace tallowfen::standin {
namespace {

// Reads an optional field. An absent key leaves out untouched and succeeds; a value that get<T>
// cannot convert gives an error naming the key, so {"interval": "5"} read into a number fails with
// "invalid type for `interval`".
template <class T>
Result<void> read_field(const json::Value& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  try {
    out = it->template get<T>();
  } catch (const std::exception&) {
    return fail(std::string("invalid type for `") + key + "`");
  }
  return {};
}

// Every read_field call runs while the braced list is being built, before the loop looks at any
// result. So all valid fields are written into config before the first error is returned, which is
// why serve_control applies this to a copy and keeps the copy only on success.
Result<void> apply_config(Config& config, const json::Value& body) {
  if (!body.is_object()) return fail("expected an object");
  for (auto result :
       {read_field(body, "api_key", config.api_key), read_field(body, "org_id", config.org_id),
        read_field(body, "org_name", config.org_name),
        read_field(body, "interval", config.interval_seconds),
        read_field(body, "expires_in", config.expires_in_seconds)}) {
    if (!result) return result;
  }
  return {};
}

// Every answer and the default are parsed before the lock is taken, so a malformed body changes
// nothing. Valid answers are appended to the path's queue, behind any that are already scripted,
// and a new default replaces the earlier one.
Result<void> apply_script(State& state, const json::Value& body) {
  if (!body.is_object() || !body["path"].is_string()) return fail("expected {\"path\": ...}");
  std::string path = body["path"];
  std::vector<Answer> answers;
  if (body.contains("answers")) {
    if (!body["answers"].is_array()) return fail("`answers` must be an array");
    for (const auto& item : body["answers"]) {
      Result<Answer> answer = answer_from_json(item);
      if (!answer) return std::move(answer).take_error();
      answers.push_back(std::move(*answer));
    }
  }
  std::optional<Answer> fallback;
  if (body.contains("default")) {
    Result<Answer> answer = answer_from_json(body["default"]);
    if (!answer) return std::move(answer).take_error();
    fallback = std::move(*answer);
  }
  std::lock_guard lock(state.mutex);
  auto& queue = state.scripts[path];
  for (Answer& answer : answers) queue.push_back(std::move(answer));
  if (fallback) state.defaults[path] = std::move(*fallback);
  return {};
}

// Turns a Result into the control API's reply: 200 with {"ok": true}, or 400 with the error text.
void reply_result(httplib::Response& res, const Result<void>& result) {
  if (result) {
    reply_json(res, 200, {{"ok", true}});
  } else {
    reply_json(res, 400, {{"error", result.error()}});
  }
}

}  // namespace

// As in apply_config, every field is read before the first error is returned. delay_ms is taken as
// milliseconds, so 250 becomes a 250 ms delay, and each string header becomes a name and value
// pair. A true "hang" replaces the whole answer with Answer::hang(), so any other keys given with
// it are dropped.
Result<Answer> answer_from_json(const json::Value& value) {
  if (!value.is_object()) return fail("an answer must be an object");
  Answer answer;
  std::int64_t delay_ms = 0;
  bool hang = false;
  for (auto result :
       {read_field(value, "status", answer.status), read_field(value, "body", answer.body),
        read_field(value, "content_type", answer.content_type),
        read_field(value, "delay_ms", delay_ms), read_field(value, "drop", answer.drop),
        read_field(value, "hang", hang)}) {
    if (!result) return std::move(result).take_error();
  }
  answer.delay = std::chrono::milliseconds(delay_ms);
  if (auto it = value.find("headers"); it != value.end()) {
    if (!it->is_object()) return fail("`headers` must be an object");
    for (const auto& [name, header] : it->items()) {
      if (!header.is_string()) return fail("header values must be strings");
      answer.headers.emplace_back(name, header.get<std::string>());
    }
  }
  if (hang) answer = Answer::hang();
  return answer;
}

// Headers become an array of [name, value] pairs, so repeated names are all kept. arrival_us
// counts microseconds since state.started: a request arriving 1.5 ms after the start gives 1500.
json::Value record_json(const State& state, const RecordedRequest& record) {
  json::Value headers = json::Value::array();
  for (const auto& [name, value] : record.headers) headers.push_back({name, value});
  auto since_start =
      std::chrono::duration_cast<std::chrono::microseconds>(record.arrival - state.started);
  return {{"seq", record.seq},
          {"method", record.method},
          {"path", record.path},
          {"target", record.target},
          {"headers", headers},
          {"body", record.body},
          {"arrival_us", since_start.count()}};
}

// Dispatches on the method and on the part of the path after "/_standin/", with the body parsed
// once at the start. Every branch that reads or changes State holds state.mutex for the whole
// step, and any other pair gives a 404 reply.
void serve_control(State& state, const httplib::Request& req, httplib::Response& res) {
  std::string_view what = std::string_view(req.path).substr(std::string_view("/_standin/").size());
  bool post = req.method == "POST";
  json::Value body = parse_or_null(req.body);
  if (req.method == "GET" && what == "requests") {
    // An empty or missing path parameter lists every record; otherwise only records whose path
    // matches exactly are listed.
    std::string path = req.get_param_value("path");
    json::Value out = json::Value::array();
    std::lock_guard lock(state.mutex);
    for (const auto& record : state.records) {
      if (path.empty() || record.path == path) out.push_back(record_json(state, record));
    }
    reply_json(res, 200, out);
  } else if (post && what == "script") {
    reply_result(res, apply_script(state, body));
  } else if (post && what == "limit") {
    // The limit is stored only if the body is valid, so a bad request keeps the earlier limit; an
    // object without max_body_bytes sets 0, which means no limit.
    std::size_t bytes = 0;
    Result<void> result = body.is_object() ? read_field(body, "max_body_bytes", bytes)
                                           : Result<void>(fail("expected an object"));
    if (result) {
      std::lock_guard lock(state.mutex);
      state.max_body_bytes = bytes;
    }
    reply_result(res, result);
  } else if (post && what == "reset") {
    std::lock_guard lock(state.mutex);
    reset_locked(state);
    reply_json(res, 200, {{"ok", true}});
  } else if (post && what == "config") {
    std::lock_guard lock(state.mutex);
    // Changes go into a copy of the config, and the copy replaces it only when the whole body is
    // valid, so one bad field leaves every setting as it was.
    Config changed = state.config;
    Result<void> result = apply_config(changed, body);
    if (result) state.config = std::move(changed);
    reply_result(res, result);
  } else if (req.method == "GET" && what == "device") {
    json::Value out = json::Value::array();
    std::lock_guard lock(state.mutex);
    for (const auto& code : state.codes) out.push_back(device_code_json(code));
    reply_json(res, 200, out);
  } else if (post && (what == "device/approve" || what == "device/deny")) {
    // A missing or non-string user_code becomes an empty string, the documented case where the
    // latest pending code is decided.
    std::string user_code =
        body.is_object() && body["user_code"].is_string() ? body["user_code"] : "";
    std::lock_guard lock(state.mutex);
    Result<DeviceCode> decided = decide_locked(state, user_code, what == "device/approve");
    if (decided) {
      reply_json(res, 200, device_code_json(*decided));
    } else {
      // A code that cannot be decided gets a 404 reply carrying decide_locked's message.
      reply_json(res, 404, {{"error", decided.error()}});
    }
  } else {
    reply_json(res, 404, {{"error", "unknown control request"}});
  }
}

}  // namespace tallowfen::standin
