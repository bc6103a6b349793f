// The device-code flow as a server speaks it: hand out a code, answer polls with "pending" until
// the user approves on the connect page, then hand out the API key once.
#include <cstdio>
#include <random>

#include "server/state.h"

namespace tallowfen::standin {
namespace {

using CodeState = DeviceCode::State;

// Draws each byte from std::random_device and writes it as two lowercase hex digits, high nibble
// first, so 16 bytes give 32 digits and a byte of 0xa7 becomes "a7".
std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned value = device() & 0xff;
    out += kDigits[value >> 4];
    out += kDigits[value & 0xf];
  }
  return out;
}

// Drops spaces, tabs and line breaks and upper-cases the rest, so " stnd-0042\n" and "STND-0042"
// compare equal; the hyphen and other characters stay.
std::string normalized_user_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The base the client reached us under, so that links stay on the same origin.
std::string base_of(const httplib::Request& req, int port) {
  std::string host = req.get_header_value("Host");
  return "http://" + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
}

// Replaces the five characters that are special in HTML text and quoted attribute values, so a
// user code taken from the query string cannot end the value attribute or open a tag.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void serve_code(State& state, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  // "STND-" plus four digits and the terminator take 10 bytes. The counter is taken modulo 10000,
  // so counter 12345 yields "STND-2345" and user codes repeat after 10000 hand-outs; decide_locked
  // scans newest first, so the latest of equal codes is the one decided.
  char user_code[16];
  std::snprintf(user_code, sizeof user_code, "STND-%04llu",
                static_cast<unsigned long long>(state.next_code++ % 10000));
  DeviceCode code{.device_code = "dc_" + random_hex(16), .user_code = user_code};
  // codes and code_created are parallel vectors indexed alike; they grow together here under the
  // lock and are cleared together in reset_locked, which serve_poll relies on when it indexes
  // code_created by a code's position.
  state.codes.push_back(code);
  state.code_created.push_back(Clock::now());
  reply_json(res, 200,
             {{"device_code", code.device_code},
              {"user_code", code.user_code},
              {"verification_uri", base_of(req, state.port) + "/app/connect"},
              {"interval", state.config.interval_seconds},
              {"expires_in", state.config.expires_in_seconds}});
}

void serve_poll(State& state, const httplib::Request& req, httplib::Response& res) {
  json::Value body = parse_or_null(req.body);
  // A missing or non-object body yields an empty string, which matches no code since every
  // device_code starts with "dc_"; a non-string value is compared as its JSON text, so 42 becomes
  // "42".
  json::Value sent = body.is_object() && body.contains("device_code") ? body["device_code"] : "";
  std::string wanted = sent.is_string() ? sent.get<std::string>() : dump(sent);

  std::lock_guard lock(state.mutex);
  auto it = std::find_if(state.codes.begin(), state.codes.end(),
                         [&](const DeviceCode& c) { return c.device_code == wanted; });
  if (it == state.codes.end()) {
    reply_json(res, 404, {{"error", "invalid_device_code"}});
    return;
  }
  auto created = state.code_created[std::size_t(it - state.codes.begin())];
  // Expiry is checked only for pending codes: an approved code can still be collected after
  // expires_in_seconds, and denied or delivered codes keep their own answers.
  if (it->state == CodeState::kPending &&
      Clock::now() - created > std::chrono::seconds(state.config.expires_in_seconds)) {
    reply_json(res, 410, {{"error", "expired_token"}});
    return;
  }
  switch (it->state) {
    case CodeState::kPending:
      reply_json(res, 200, {{"status", "pending"}});
      return;
    case CodeState::kDenied:
      reply_json(res, 403,
                 {{"error", "access_denied"}, {"message", "Device approval was denied."}});
      return;
    case CodeState::kDelivered:
      reply_json(res, 409, {{"error", "consumed"}});
      return;
    case CodeState::kApproved:
      // Marking the code delivered before replying makes the key a one-time hand-out: the next
      // poll for the same code gets 409.
      it->state = CodeState::kDelivered;
      reply_json(res, 200,
                 {{"status", "approved"},
                  {"api_key", state.config.api_key},
                  {"org_id", state.config.org_id},
                  {"org_name", state.config.org_name}});
      return;
  }
}

constexpr std::string_view kPageHead = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Connect a device</title>
<style>
body { font-family: sans-serif; max-width: 28rem; margin: 3rem auto; }
input { font-size: 1.4rem; letter-spacing: 0.1em; width: 100%; box-sizing: border-box; }
button { font-size: 1rem; margin: 1rem 0.5rem 0 0; padding: 0.5rem 1.5rem; }
</style></head>
<body>
)";

void serve_page(const httplib::Request& req, httplib::Response& res) {
  std::string page(kPageHead);
  page += "<h1>Connect a device</h1>\n";
  page += "<form method=\"post\" action=\"/api/device/approve\">\n";
  page += "<label for=\"user_code\">Code shown on your device</label>\n";
  // The user_code query parameter pre-fills the field, so a link like
  // /app/connect?user_code=STND-0042 needs only a click.
  page += "<input id=\"user_code\" name=\"user_code\" autocomplete=\"off\" value=\"" +
          html_escape(req.get_param_value("user_code")) + "\">\n";
  page += "<button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>\n";
  page += "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>\n";
  page += "</form>\n</body>\n</html>\n";
  res.set_content(page, "text/html; charset=utf-8");
}

// The connect page posts a form; tests in other processes may post JSON instead.
void serve_approve(State& state, const httplib::Request& req, httplib::Response& res) {
  // Only a form-urlencoded Content-Type takes the form path; any other body is parsed as JSON, and
  // an unparsable one leaves both fields empty.
  bool form = req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded");
  std::string user_code, decision;
  if (form) {
    user_code = req.get_param_value("user_code");
    decision = req.get_param_value("decision");
  } else {
    json::Value body = parse_or_null(req.body);
    if (body.is_object() && body["user_code"].is_string()) user_code = body["user_code"];
    if (body.is_object() && body["decision"].is_string()) decision = body["decision"];
  }
  // Anything but "deny", including a missing decision, approves.
  bool approve = decision != "deny";
  Result<DeviceCode> decided = [&] {
    std::lock_guard lock(state.mutex);
    return decide_locked(state, user_code, approve);
  }();
  // Both the HTML and the JSON reply carry 200 on success and 404 whenever decide_locked fails,
  // including for an already-used code.
  int status = decided ? 200 : 404;
  if (!form) {
    if (decided) {
      reply_json(res, status, device_code_json(*decided));
    } else {
      reply_json(res, status, {{"error", "invalid_user_code"}, {"message", decided.error()}});
    }
    return;
  }
  std::string message = !decided  ? decided.error()
                        : approve ? "Device approved. You can return to the app."
                                  : "Device denied.";
  res.status = status;
  res.set_content(std::string(kPageHead) + "<h1 id=\"result\">" + html_escape(message) +
                      "</h1>\n</body>\n</html>\n",
                  "text/html; charset=utf-8");
}

}  // namespace

// Caller must hold state.mutex. Scans from the newest code back: with an empty user code the
// latest pending code is decided; otherwise the newest code whose normalized user code matches is
// taken, and if it is no longer pending the call fails without looking at older ones. Only a
// pending code changes state, and the updated code is returned.
Result<DeviceCode> decide_locked(State& state, std::string_view user_code, bool approve) {
  std::string wanted = normalized_user_code(user_code);
  for (auto it = state.codes.rbegin(); it != state.codes.rend(); ++it) {
    bool match = wanted.empty() ? it->state == CodeState::kPending
                                : normalized_user_code(it->user_code) == wanted;
    if (!match) continue;
    if (it->state != CodeState::kPending) return fail("This code was already used.");
    it->state = approve ? CodeState::kApproved : CodeState::kDenied;
    return *it;
  }
  return fail(wanted.empty() ? "No device is waiting." : "Unknown code.");
}

json::Value device_code_json(const DeviceCode& code) {
  // Listed in the order of DeviceCode::State's enumerators, so the enum's value indexes them
  // directly.
  static constexpr const char* kNames[] = {"pending", "approved", "denied", "delivered"};
  return {{"device_code", code.device_code},
          {"user_code", code.user_code},
          {"state", kNames[static_cast<int>(code.state)]}};
}

// Returns false for any method and path it does not serve, leaving res untouched so the caller can
// answer 404.
bool serve_device_flow(State& state, const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST" && req.path == "/api/device/code") {
    serve_code(state, req, res);
  } else if (req.method == "POST" && req.path == "/api/device/poll") {
    serve_poll(state, req, res);
  } else if (req.method == "GET" && req.path == "/app/connect") {
    serve_page(req, res);
  } else if (req.method == "POST" && req.path == "/api/device/approve") {
    serve_approve(state, req, res);
  } else {
    return false;
  }
  return true;
}

}  // namespace tallowfen::standin
