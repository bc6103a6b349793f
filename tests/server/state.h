// The stand-in's shared state and the pieces its request handlers are built from. Internal to
// tests/server: tests use standin.h.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "json/json.h"
#include "server/standin.h"

namespace tallowfen::standin {

struct StandinServer::State {
  mutable std::mutex mutex;
  // Signalled when a request is recorded and when the server stops.
  mutable std::condition_variable changed;
  bool stopping = false;
  bool keep_bodies = true;
  std::size_t max_body_bytes = 0;          // longer bodies get 413; 0: no limit
  std::vector<std::string> refused_texts;  // bodies holding any of them get 413

  Config config;
  std::map<std::string, std::deque<Answer>> scripts;
  std::map<std::string, Answer> defaults;
  std::vector<RecordedRequest> records;
  std::uint64_t next_seq = 1;
  std::vector<DeviceCode> codes;
  std::vector<Clock::time_point> code_created;  // parallel to `codes`
  std::uint64_t next_code = 1;

  Clock::time_point started = Clock::now();
  httplib::Server http;
  std::thread thread;
  int port = 0;
};
using State = StandinServer::State;

// Forgets records, scripts, defaults and device codes; `state.mutex` held.
void reset_locked(State& state);

// JSON helpers of the stand-in: lenient, since it must describe whatever a client sent.
json::Value parse_or_null(std::string_view text);
std::string dump(const json::Value& value);
void reply_json(httplib::Response& res, int status, const json::Value& body);

// Device-code endpoints, the connect page and its approval. False when `req` is none of them.
bool serve_device_flow(State& state, const httplib::Request& req, httplib::Response& res);
// The approval decision shared by the page, the control API and the C++ API; `state.mutex` held.
Result<DeviceCode> decide_locked(State& state, std::string_view user_code, bool approve);
json::Value device_code_json(const DeviceCode& code);

// The control API under /_standin/.
void serve_control(State& state, const httplib::Request& req, httplib::Response& res);
Result<Answer> answer_from_json(const json::Value& value);
json::Value record_json(const State& state, const RecordedRequest& record);

}  // namespace tallowfen::standin
