// The stand-in server as other tests lean on it: scripts, records, dropped and hanging answers,
// the device flow, CORS and the control API.
#include "server/standin.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tallowfen::standin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each test gets its own StandinServer, started by SetUp with no port argument; ASSERT in SetUp
// ends the test before its body if start() fails.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start().ok()); }

  // The read timeout bounds each request's wait for an answer, so a test expecting an answer fails
  // after 5 s instead of blocking.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(5, 0);
    return c;
  }

  // Starts a GET of `path`, whose answer never completes, and stops the server meanwhile: the
  // GET fails and the stop does not wait for the answer.
  void expect_stop_to_end_a_pending_get(const std::string& path) {
    // The thread copies the port and path because the server is stopped while it runs. Its 30 s
    // read timeout is longer than the 10 s bound checked below, so a GET ending within that bound
    // shows that stop() ended it, not the client's timeout.
    std::thread pending([port = server.port(), path] {
      httplib::Client h("127.0.0.1", port);
      h.set_read_timeout(30, 0);
      EXPECT_FALSE(h.Get(path));
    });
    // Waiting until the GET is recorded makes sure stop() comes after the request has arrived;
    // otherwise stop could run first and the test would show nothing about pending answers.
    ASSERT_TRUE(server.wait_for_requests(path, 1, 5s));
    auto stopping = Clock::now();
    server.stop();
    pending.join();
    EXPECT_LT(Clock::now() - stopping, 10s);
  }

  StandinServer server;
};

// Scripted answers are used in order, one per request. After they run out, the built-in ingest
// answer is built from the body: sessionId from metadata.session_id ("codex_1") and events from
// the length of the events array (2 here).
TEST_F(StandinTest, AnswersTheScriptInOrderThenTheBuiltInIngestAnswer) {
  server.script("/api/sessions/ingest",
                {Answer::text(503, "busy"), Answer::json(200, R"({"projectId":"p"})")});
  auto c = client();
  std::string payload =
      R"({"metadata":{"session_id":"codex_1"},"project_context":{},"events":[{},{}]})";
  httplib::Headers auth{{"Authorization", "Bearer k"}};

  // A text answer carries Content-Type text/plain, as the check below shows.
  auto first = c.Post("/api/sessions/ingest", auth, payload, "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body, "busy");
  EXPECT_EQ(first->get_header_value("Content-Type"), "text/plain");

  auto second = c.Post("/api/sessions/ingest", auth, payload, "application/json");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, R"({"projectId":"p"})");

  auto third = c.Post("/api/sessions/ingest", auth, payload, "application/json");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(json::parse(third->body),
            json({{"projectId", "proj_standin"}, {"sessionId", "codex_1"}, {"events", 2}}));

  // Without an Authorization header the built-in ingest answer is 401. This request is still
  // recorded, which makes four records in all.
  auto unauthorised = c.Post("/api/sessions/ingest", payload, "application/json");
  ASSERT_TRUE(unauthorised);
  EXPECT_EQ(unauthorised->status, 401);

  auto records = server.requests("/api/sessions/ingest");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[0].body, payload);
  // The lookup ignores case: the header was sent as "Authorization" and is found as
  // "authorization".
  EXPECT_EQ(records[0].header("authorization"), "Bearer k");
  EXPECT_EQ(records[3].header("Authorization"), std::nullopt);
  // seq rises strictly with each record, while two arrivals may share one clock reading, hence LE
  // rather than LT.
  EXPECT_LT(records[0].seq, records[1].seq);
  EXPECT_LE(records[0].arrival, records[1].arrival);
  // No recorded header name may contain '_'; the test message treats such a name as a recorded
  // pseudo-header.
  for (const auto& [name, value] : records[0].headers) {
    EXPECT_EQ(name.find('_'), std::string::npos) << "pseudo-header recorded: " << name;
  }
}

// The script is set after the default but still wins while it lasts. After its one answer, the
// default repeats on every call, and a path with neither gets 404.
TEST_F(StandinTest, DefaultAnswerFollowsTheScriptAndUnknownPathsAre404) {
  server.set_default("/x", Answer::text(418, "teapot"));
  server.script("/x", {Answer::text(200, "once")});
  auto c = client();
  EXPECT_EQ(c.Get("/x")->body, "once");
  EXPECT_EQ(c.Get("/x")->status, 418);
  EXPECT_EQ(c.Get("/x")->status, 418);
  EXPECT_EQ(c.Get("/nowhere")->status, 404);
}

// With keep_bodies(false) the answer is unchanged and the request is still recorded, with an empty
// body but its headers.
TEST_F(StandinTest, IngestBodiesAreDroppedWhenAskedTo) {
  server.set_default("/api/sessions/ingest", Answer::json(200, R"({"events":1})"));
  auto c = client();
  const std::string payload = R"({"metadata":{},"project_context":{},"events":[{}]})";
  ASSERT_TRUE(c.Post("/api/sessions/ingest", payload, "application/json"));
  server.keep_bodies(false);
  auto dropped = c.Post("/api/sessions/ingest", payload, "application/json");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->body, R"({"events":1})");
  auto records = server.requests("/api/sessions/ingest");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].body, payload);
  EXPECT_EQ(records[1].body, "");
  EXPECT_EQ(records[1].header("Content-Type"), "application/json");
}

// A cap on bodies answers before any script, for kept and dropped bodies alike, and is recorded.
TEST_F(StandinTest, BodiesAboveTheLimitGet413BeforeAnyScript) {
  // The limit is inclusive: 10 bytes pass and 11 get 413. The 413 also comes on /elsewhere, which
  // has no script and would otherwise be 404. The 11-byte /elsewhere post is left out of the
  // filtered count, so three ingest records remain.
  server.set_default("/api/sessions/ingest", Answer::json(200, R"({"events":1})"));
  server.refuse_bodies_over(10);
  auto c = client();
  EXPECT_EQ(c.Post("/api/sessions/ingest", std::string(10, 'a'), "text/plain")->status, 200);
  auto refused = c.Post("/api/sessions/ingest", std::string(11, 'a'), "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(c.Post("/elsewhere", std::string(11, 'a'), "text/plain")->status, 413);
  server.keep_bodies(false);
  EXPECT_EQ(c.Post("/api/sessions/ingest", std::string(11, 'a'), "text/plain")->status, 413);
  EXPECT_EQ(server.requests("/api/sessions/ingest").size(), 3u);

  // Through the control API; a reset lifts it.
  auto limit = c.Post("/_standin/limit", R"({"max_body_bytes":0})", "application/json");
  // Through the control API a limit of 0 means no limit, so 11 bytes pass again. A limit of 5
  // refuses 6 bytes, and a string value is rejected with 400.
  ASSERT_EQ(limit->status, 200) << limit->body;
  EXPECT_EQ(c.Post("/api/sessions/ingest", std::string(11, 'a'), "text/plain")->status, 200);
  c.Post("/_standin/limit", R"({"max_body_bytes":5})", "application/json");
  EXPECT_EQ(c.Post("/api/sessions/ingest", std::string(6, 'a'), "text/plain")->status, 413);
  EXPECT_EQ(c.Post("/_standin/limit", R"({"max_body_bytes":"5"})", "application/json")->status,
            400);
  // reset() removes the limit and the default together, so the ingest path falls back to the
  // built-in answer, and that answer is 401 when there is no auth header.
  server.reset();
  EXPECT_EQ(c.Post("/api/sessions/ingest", std::string(6, 'a'), "text/plain")->status, 401);
}

// A server that refuses one value whatever the size of the body holding it; every record says
// what was answered.
TEST_F(StandinTest, BodiesHoldingARefusedTextGet413AndRecordsKeepTheirStatus) {
  // The refused text is matched anywhere in the body: "poisoned" contains it and gets 413 even
  // though no size limit is set. A 5000-byte body without it gets 200. Each record keeps the
  // status it was answered with.
  server.set_default("/api/sessions/ingest", Answer::json(200, R"({"events":1})"));
  server.refuse_bodies_containing("poison");
  auto c = client();
  EXPECT_EQ(c.Post("/api/sessions/ingest", "a short poisoned body", "text/plain")->status, 413);
  EXPECT_EQ(c.Post("/api/sessions/ingest", std::string(5000, 'a'), "text/plain")->status, 200);
  std::vector<int> statuses;
  for (const auto& r : server.requests("/api/sessions/ingest")) statuses.push_back(r.status);
  EXPECT_EQ(statuses, (std::vector<int>{413, 200}));
  server.reset();
  EXPECT_EQ(c.Post("/api/sessions/ingest", "poison", "text/plain")->status, 401);
}

// A dropped answer closes the connection, so the client gets no response at all. The second drop
// waits 50 ms first. The third call finds the script used up and no default, so it gets 404. All
// three are recorded.
TEST_F(StandinTest, DroppedAnswerClosesTheConnectionWithoutAByte) {
  server.script("/drop", {Answer::dropped(), Answer::dropped(50ms)});
  auto c = client();
  auto first = c.Get("/drop");
  EXPECT_FALSE(first);
  auto second = c.Get("/drop");
  EXPECT_FALSE(second);
  auto after = c.Get("/drop");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 404);
  EXPECT_EQ(server.requests("/drop").size(), 3u);
}

// The delay holds back the whole answer, so the measured time is at least 200 ms.
TEST_F(StandinTest, DelayedAnswerArrivesLaterAndHangingOneDoesNotBlockStop) {
  server.script("/slow", {Answer{.status = 202, .delay = 200ms}});
  server.script("/hang", {Answer::hang()});
  auto c = client();
  auto start = Clock::now();
  auto slow = c.Get("/slow");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 202);
  EXPECT_GE(Clock::now() - start, 200ms);

  // A hang answer never completes, so it exercises stop() ending a pending GET.
  expect_stop_to_end_a_pending_get("/hang");
}

// Both answers send 3-byte pieces every 5 ms. The first drips its headers as well; the second
// sends the headers at once and drips only the body. Either way the client gets the whole answer.
// Content-Type comes out as application/json although this Answer sets none, as the check below
// expects.
TEST_F(StandinTest, DrippedAnswerArrivesWholeAndStopEndsALongDrip) {
  Answer answer{.status = 201, .body = "dripped body", .headers = {{"X-Extra", "yes"}}};
  Drip body_only{.piece = 3, .every = 5ms, .headers_at_once = true};
  server.script("/drip", {answer.dripped({.piece = 3, .every = 5ms}), answer.dripped(body_only)});
  auto c = client();
  for (int i = 0; i < 2; ++i) {
    auto dripped = c.Get("/drip");
    ASSERT_TRUE(dripped);
    EXPECT_EQ(dripped->status, 201);
    EXPECT_EQ(dripped->body, "dripped body");
    EXPECT_EQ(dripped->get_header_value("X-Extra"), "yes");
    EXPECT_EQ(dripped->get_header_value("Content-Type"), "application/json");
  }

  // With default Drip settings, the 1000-byte body is still dripping when stop() comes.
  server.script("/endless", {Answer::text(200, std::string(1000, 'x')).dripped({})});
  expect_stop_to_end_a_pending_get("/endless");
}

// set_config supplies the key and organisation that an approved poll hands out. verification_uri
// is built from base_url().
TEST_F(StandinTest, DeviceFlowHandsOutTheKeyOnceAfterApprovalOnTheConnectPage) {
  server.set_config({.api_key = "k-123", .org_id = "org-9", .org_name = "Nine"});
  auto c = client();
  auto code_answer = c.Post("/api/device/code", "{}", "application/json");
  ASSERT_TRUE(code_answer);
  ASSERT_EQ(code_answer->status, 200);
  json code = json::parse(code_answer->body);
  EXPECT_EQ(code["verification_uri"], server.base_url() + "/app/connect");
  EXPECT_GT(code["interval"].get<int>(), 0);
  EXPECT_GT(code["expires_in"].get<int>(), 0);
  std::string poll_body = json({{"device_code", code["device_code"]}}).dump();

  auto pending = c.Post("/api/device/poll", poll_body, "application/json");
  EXPECT_EQ(json::parse(pending->body), json({{"status", "pending"}}));

  // %3Cb%3E decodes to "<b>". The page escapes it in the input's value as &lt;b&gt;.
  auto page = c.Get("/app/connect?user_code=%3Cb%3E");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(">Approve</button>"), std::string::npos);
  EXPECT_NE(page->body.find("value=\"&lt;b&gt;\""), std::string::npos);

  // What the page's form sends; the code as a user might type it.
  std::string typed = code["user_code"].get<std::string>();
  // Lower-casing the user code checks that approval matches the code without regard to case.
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto approved_page = c.Post("/api/device/approve", "user_code=" + typed + "&decision=approve",
                              "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved_page);
  EXPECT_EQ(approved_page->status, 200);
  EXPECT_NE(approved_page->body.find("Device approved"), std::string::npos);

  auto approved = c.Post("/api/device/poll", poll_body, "application/json");
  EXPECT_EQ(json::parse(approved->body), json({{"status", "approved"},
                                               {"api_key", "k-123"},
                                               {"org_id", "org-9"},
                                               {"org_name", "Nine"}}));
  // The key is handed out once: a second poll for the same code gets 409, and an unknown device
  // code gets 404.
  auto again = c.Post("/api/device/poll", poll_body, "application/json");
  EXPECT_EQ(again->status, 409);
  auto unknown = c.Post("/api/device/poll", R"({"device_code":"nope"})", "application/json");
  EXPECT_EQ(unknown->status, 404);
}

// The scripted 400 replaces the built-in poll for one call. decide with an empty user code denies
// the one pending code, and the next poll shows 403. Afterwards neither that code nor an empty one
// can be decided again.
TEST_F(StandinTest, DeniedAndScriptedPolls) {
  auto c = client();
  json first = json::parse(c.Post("/api/device/code", "{}", "application/json")->body);
  std::string poll_body = json({{"device_code", first["device_code"]}}).dump();
  server.script("/api/device/poll", {Answer::json(400, R"({"error":"slow_down"})")});
  EXPECT_EQ(c.Post("/api/device/poll", poll_body, "application/json")->status, 400);
  EXPECT_TRUE(server.decide("", /*approve=*/false).ok());
  auto denied = c.Post("/api/device/poll", poll_body, "application/json");
  EXPECT_EQ(denied->status, 403);
  EXPECT_FALSE(server.decide(first["user_code"].get<std::string>(), true).ok());
  EXPECT_FALSE(server.decide("", true).ok()) << "no code is pending any more";
}

// Each allowed origin is echoed back exactly. A preflight gets 204, methods that include POST, and
// the requested headers echoed back.
TEST_F(StandinTest, CorsAllowsTheShellAndLoopbackOriginsOnly) {
  auto c = client();
  for (std::string origin :
       {"tallowfen://localhost", "http://127.0.0.1:5173", "http://localhost"}) {
    auto preflight =
        c.Options("/api/device/code", {{"Origin", origin},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("POST"),
              std::string::npos);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "content-type");
    auto post = c.Post("/api/device/code", {{"Origin", origin}}, "{}", "application/json");
    EXPECT_EQ(post->get_header_value("Access-Control-Allow-Origin"), origin);
  }
  for (std::string origin : {"https://evil.example", "http://127.0.0.1.evil.example", "null"}) {
    auto post = c.Post("/api/device/code", {{"Origin", origin}}, "{}", "application/json");
    EXPECT_FALSE(post->has_header("Access-Control-Allow-Origin")) << origin;
  }
}

// The script JSON holds answers with status, body and content_type, or drop. Its default may carry
// headers. The three posts therefore get 429, then no response, then 500 with Retry-After.
TEST_F(StandinTest, ControlApiScriptsRecordsAndResets) {
  auto c = client();
  json script = {
      {"path", "/api/sessions/ingest"},
      {"answers",
       {{{"status", 429}, {"body", "slow"}, {"content_type", "text/plain"}}, {{"drop", true}}}},
      {"default", {{"status", 500}, {"headers", {{"Retry-After", "1"}}}}}};
  auto scripted = c.Post("/_standin/script", script.dump(), "application/json");
  ASSERT_EQ(scripted->status, 200) << scripted->body;
  EXPECT_EQ(c.Post("/api/sessions/ingest", "a", "text/plain")->status, 429);
  EXPECT_FALSE(c.Post("/api/sessions/ingest", "b", "text/plain"));
  auto fallback = c.Post("/api/sessions/ingest", "c", "text/plain");
  EXPECT_EQ(fallback->status, 500);
  EXPECT_EQ(fallback->get_header_value("Retry-After"), "1");

  // A status given as a string is rejected with 400 rather than converted.
  auto bad = c.Post("/_standin/script", R"({"path":"/x","answers":[{"status":"500"}]})",
                    "application/json");
  EXPECT_EQ(bad->status, 400);

  json records = json::parse(c.Get("/_standin/requests?path=/api/sessions/ingest")->body);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["body"], "a");
  EXPECT_EQ(records[2]["method"], "POST");
  EXPECT_LE(records[0]["arrival_us"].get<std::int64_t>(),
            records[1]["arrival_us"].get<std::int64_t>());
  // The unfiltered list also has three entries, so the /_standin/ posts above were not recorded.
  EXPECT_EQ(json::parse(c.Get("/_standin/requests")->body).size(), 3u)
      << "control requests are not recorded";

  json code = json::parse(c.Post("/api/device/code", "{}", "application/json")->body);
  // An empty object approves the pending code, and the answer names its user_code.
  auto approve = c.Post("/_standin/device/approve", "{}", "application/json");
  EXPECT_EQ(json::parse(approve->body)["user_code"], code["user_code"]);

  // The control reset clears records, device codes, scripts and defaults, so ingest is back to the
  // built-in 401.
  EXPECT_EQ(c.Post("/_standin/reset", "", "application/json")->status, 200);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(server.device_codes().empty());
  EXPECT_EQ(c.Post("/api/sessions/ingest", "{}", "text/plain")->status, 401)
      << "scripts and defaults are gone";
}

// Runs the executable as another process would: first line is the port; SIGTERM ends it.
TEST(StandinExecutable, PrintsItsPortAndStopsOnSigterm) {
  // The child sends its standard output into the pipe and runs the executable with --api-key.
  // _exit(127) runs only if execl fails.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(STANDIN_EXECUTABLE, STANDIN_EXECUTABLE, "--api-key", "cli-key", nullptr);
    _exit(127);
  }
  // The parent closes its copy of the write end so that read sees end of file if the child exits
  // before printing; otherwise the loop below would block forever.
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  // std::stoi throws if the first line is not a number, and that fails the test.
  int port = std::stoi(line);

  httplib::Client c("127.0.0.1", port);
  json code = json::parse(c.Post("/api/device/code", "{}", "application/json")->body);
  c.Post("/_standin/device/approve", json({{"user_code", code["user_code"]}}).dump(),
         "application/json");
  json approved =
      json::parse(c.Post("/api/device/poll", json({{"device_code", code["device_code"]}}).dump(),
                         "application/json")
                      ->body);
  // "cli-key" coming back from the poll shows that the --api-key flag reached the server's config.
  EXPECT_EQ(approved["api_key"], "cli-key");

  kill(child, SIGTERM);
  int status = 0;
  // Exiting normally with status 0 after SIGTERM shows that main returned rather than being killed
  // by the signal.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tallowfen::standin
