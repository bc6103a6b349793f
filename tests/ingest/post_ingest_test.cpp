// post_ingest against a real HTTP server on loopback: retries and their waits, the error texts,
// the exact request, redirects and the bounds on hung servers and long bodies.
#include "ingest/post_ingest.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "server/standin.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

using namespace std::chrono_literals;
using standin::Answer;
using standin::Clock;
using standin::Drip;
using standin::StandinServer;

// Sent as the bearer token on every post; the last test looks for it in an error text to check
// that it is redacted.
constexpr const char* kKey = "tfk_live_0123456789abcdef";
// A well-formed ingest response body, set as the answer on redirect targets and other success
// paths.
constexpr const char* kOk = R"({"projectId":"proj_1","sessionId":"sess_1","events":1})";

// One user message event with the given text; the default text keeps the body small.
IngestPayload payload(std::string text = "hello") {
  json::Value data = json::Value::object();
  data["role"] = "user";
  data["text"] = std::move(text);
  return {.metadata = {.session_id = "codex_s1",
                       .captured_at = "2025-01-02T03:04:05.678Z",
                       .cli_name = "codex",
                       .cli_version = "0.1.0",
                       .os = "linux"},
          .project_context = ProjectContext{},
          .events = {{"message", "2025-01-02T03:04:05.678Z", data}}};
}

// A small body cap; time limits generous enough that a loaded machine never trips them.
const PostOptions kOptions{.connect_timeout = 10s, .stall_timeout = 10s, .max_body_bytes = 4096};
// A short stall limit, only for the hung-server case.
const PostOptions kShortStall{.connect_timeout = 2s, .stall_timeout = 1s, .max_body_bytes = 4096};

class PostIngestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start().ok()); }

  // Only the base URL and the options vary; the key and the payload are always the fixture's.
  Result<IngestResponse> post(std::string_view base, const PostOptions& options = kOptions) {
    return post_ingest(base, kKey, payload(), options);
  }
  Result<IngestResponse> post() { return post(server.base_url()); }

  // Counts only requests to INGEST_PATH, so requests that reach a redirect target are not counted
  // as attempts.
  std::vector<standin::RecordedRequest> attempts() { return server.requests(INGEST_PATH); }
  std::string url() const { return server.base_url() + std::string(INGEST_PATH); }

  StandinServer server;
};

TEST_F(PostIngestTest, SucceedsAfterTwo503sWithWaitsOf250And500Ms) {
  server.script(std::string(INGEST_PATH), {Answer::text(503, "a"), Answer::text(503, "b")});
  Result<IngestResponse> r = post();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->sessionId, "codex_s1");
  EXPECT_EQ(r->events, 1u);

  auto sent = attempts();
  ASSERT_EQ(sent.size(), 3u);
  // Arrival gaps measure the backoff: the lower bounds are the 250 and 500 ms waits, and the upper
  // bounds leave two seconds of slack for a loaded machine.
  auto first_wait = sent[1].arrival - sent[0].arrival;
  auto second_wait = sent[2].arrival - sent[1].arrival;
  EXPECT_GE(first_wait, 250ms);
  EXPECT_LT(first_wait, 2250ms);
  EXPECT_GE(second_wait, 500ms);
  EXPECT_LT(second_wait, 2500ms);
}

TEST_F(PostIngestTest, RetriedStatusesEndWithTheThirdAnswer) {
  struct Case {
    std::vector<Answer> answers;
    std::string expected;
  };
  // 429 and 5xx are retried and the error reports the third answer's status and body. An empty
  // body leaves nothing after the colon, and a code with no known reason phrase, such as 599, gets
  // "<unknown status code>".
  const Case cases[] = {
      {{Answer::text(429, "one"), Answer::text(429, "two"), Answer::text(429, "third body")},
       "API returned 429 Too Many Requests: third body"},
      {{Answer::text(500, "x"), Answer::text(502, "y"), Answer::text(500, "")},
       "API returned 500 Internal Server Error: "},
      {{Answer::text(599, "a"), Answer::text(599, "b"), Answer::text(599, "c")},
       "API returned 599 <unknown status code>: c"},
  };
  for (const Case& c : cases) {
    server.reset();
    server.script(std::string(INGEST_PATH), c.answers);
    Result<IngestResponse> r = post();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(attempts().size(), 3u) << c.expected;
  }
}

TEST_F(PostIngestTest, OtherStatusesEndAfterOneAttempt) {
  struct Case {
    Answer answer;
    std::string expected;
  };
  // Statuses that end after one attempt. These include a 302 with no Location and the out-of-range
  // 600. The body is decoded by its charset: Latin-1 0xe9 becomes UTF-8 é, and a stray 0xff with
  // no charset becomes U+FFFD.
  const Case cases[] = {
      {Answer::json(401, R"({"error":"bad key"})"),
       R"(API returned 401 Unauthorized: {"error":"bad key"})"},
      {Answer::text(404, "no such page"), "API returned 404 Not Found: no such page"},
      {Answer::text(302, "moved, but where?"), "API returned 302 Found: moved, but where?"},
      {Answer::text(600, "odd"), "API returned 600 <unknown status code>: odd"},
      {Answer{.status = 400, .body = "caf\xe9", .content_type = "text/plain; charset=iso-8859-1"},
       "API returned 400 Bad Request: caf\xc3\xa9"},
      {Answer{.status = 400, .body = "bad \xff byte", .content_type = "text/plain"},
       "API returned 400 Bad Request: bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    server.reset();
    server.script(std::string(INGEST_PATH), {c.answer});
    Result<IngestResponse> r = post();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(attempts().size(), 1u) << c.expected;
  }
}

TEST_F(PostIngestTest, A2xxAnswerThatIsNotAnIngestResponseIsNeverRetried) {
  // Success statuses whose body does not decode as an IngestResponse: no fields, empty, 204, a
  // negative, fractional or over-32-bit count (4294967296; 4294967295 passes below), and a
  // duplicate key. None is retried.
  const Answer answers[] = {
      Answer::json(200, "{}"),
      Answer::json(200, ""),
      Answer::json(204, ""),
      Answer::json(200, R"({"projectId":"p","sessionId":"s","events":-1})"),
      Answer::json(200, R"({"projectId":"p","sessionId":"s","events":1.5})"),
      Answer::json(200, R"({"projectId":"p","sessionId":"s","events":4294967296})"),
      Answer::json(201, R"({"projectId":"p","sessionId":"s","events":1,"events":2})"),
  };
  for (const Answer& answer : answers) {
    server.reset();
    server.script(std::string(INGEST_PATH), {answer});
    Result<IngestResponse> r = post();
    ASSERT_FALSE(r.ok()) << answer.body;
    EXPECT_TRUE(r.error().starts_with("Failed to parse response: error decoding response body: "))
        << r.error();
    // The decoder's position in the body is part of the error text.
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    EXPECT_EQ(attempts().size(), 1u) << answer.body;
  }
}

TEST_F(PostIngestTest, ExtraKeysAndTheArrayFormAreAccepted) {
  // Unknown keys are ignored, the count may reach 4294967295, and a positional array [projectId,
  // sessionId, events] is read as the same response.
  server.script(std::string(INGEST_PATH),
                {Answer::json(200, R"({"events":4294967295,"projectId":"p","sessionId":"s",)"
                                   R"("more":{"x":[null]}})"),
                 Answer::json(202, R"(["p2","s2",0])")});
  Result<IngestResponse> first = post();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->events, 4294967295u);
  Result<IngestResponse> second = post();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->projectId, "p2");
  EXPECT_EQ(second->events, 0u);
}

TEST_F(PostIngestTest, SendsExactlyTheHeadersAndTheRenderedPayload) {
  // A body above curl's Expect: 100-continue threshold, with text that needs escaping.
  IngestPayload big = payload(std::string(2 * 1024 * 1024, 'x') + "\"\n");
  Result<IngestResponse> r = post_ingest(server.base_url(), kKey, big, kOptions);
  ASSERT_TRUE(r.ok()) << r.error();

  auto sent = attempts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/sessions/ingest");
  EXPECT_EQ(sent[0].body, render_payload(big));
  // Names are lowercased before going into the set, so a header sent twice under different casing
  // is caught. The exact set of five also shows that no Expect header went out despite the 2 MiB
  // body.
  std::set<std::string> names;
  for (const auto& [name, value] : sent[0].headers) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(lower).second) << "header sent twice: " << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"accept", "authorization", "content-length",
                                          "content-type", "host"}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(sent[0].header("Accept"), "*/*");
  EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(sent[0].body.size()));
  EXPECT_EQ(sent[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(PostIngestTest, TrailingSlashesAndABasePath) {
  // Extra trailing slashes collapse, and a base path is kept in front of /api/sessions/ingest.
  ASSERT_TRUE(post(server.base_url() + "///").ok());
  server.set_default("/tenant/v2/api/sessions/ingest", Answer::json(200, kOk));
  ASSERT_TRUE(post(server.base_url() + "/tenant/v2/").ok());
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/sessions/ingest");
  EXPECT_EQ(sent[1].target, "/tenant/v2/api/sessions/ingest");
}

TEST_F(PostIngestTest, ADroppedConnectionIsRetried) {
  server.script(std::string(INGEST_PATH), {Answer::dropped()});
  Result<IngestResponse> r = post();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(attempts().size(), 2u);
}

TEST_F(PostIngestTest, AHungServerEndsAfterTheStallTimeOut) {
  // The connection stays open with no answer, so each attempt ends at the 1 s stall limit and all
  // three attempts fail the same way.
  server.set_default(std::string(INGEST_PATH), Answer::hang());
  Result<IngestResponse> r = post(server.base_url(), kShortStall);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(
      r.error().starts_with("HTTP request failed: error sending request for url (" + url() + "): "))
      << r.error();
  EXPECT_EQ(attempts().size(), 3u);
}

// Some 200 bytes a second, under half the floor of kSlowLinkFloor; yet curl hands on a header
// line only when it is complete, and even the longest one here takes far less than the stall
// time-out, so only the floor can end these attempts.
const Drip kDrip{.piece = 4, .every = 20ms};
// The floor asks for 256 bytes in every 500 ms window; the 60 s attempt limit is far enough away
// that only the floor ends an attempt.
const PostOptions kSlowLinkFloor{.connect_timeout = 2s,
                                 .stall_timeout = 500ms,
                                 .min_bytes_per_stall = 256,
                                 .attempt_timeout = 60s,
                                 .max_body_bytes = 4096};

TEST_F(PostIngestTest, AnAnswerThatDripsBelowTheMinimumPaceEndsTheAttempt) {
  struct Case {
    Answer answer;
    std::string expected;
    std::size_t attempts;
  };
  const std::string too_slow =
      "operation timed out: less than 256 bytes sent or received in 500 ms";
  // A valid answer that takes ten seconds at this pace, and one whose headers alone take two.
  const std::string padded_ok = kOk + std::string(2000, ' ');
  // Twenty padding headers lengthen the header section, so it cannot be complete before the floor
  // trips.
  Answer long_headers = Answer::json(200, padded_ok);
  for (int i = 10; i < 30; ++i) {
    long_headers.headers.emplace_back("X-Pad-" + std::to_string(i), "ppp");
  }
  // The headers go out at once and only the body drips, so a response with a status exists before
  // the floor trips.
  Drip body_only = kDrip;
  body_only.headers_at_once = true;
  // The attempt counts differ by phase. A stall before the headers is a transport failure, tried
  // three times. A stalled 200 body is a body error and is not retried. A 503 is retried even
  // though its cut-off body shows as "(no body)".
  const Case cases[] = {
      // Before the headers are complete there is no response yet: retried.
      {long_headers.dripped(kDrip),
       "HTTP request failed: error sending request for url (" + url() + "): " + too_slow, 3},
      {Answer::json(200, padded_ok).dripped(body_only),
       "Failed to parse response: request or response body error for url (" + url() +
           "): " + too_slow,
       1},
      {Answer::text(503, std::string(2000, 'z')).dripped(body_only),
       "API returned 503 Service Unavailable: (no body)", 3},
  };
  for (const Case& c : cases) {
    server.reset();
    server.set_default(std::string(INGEST_PATH), c.answer);
    Result<IngestResponse> r = post(server.base_url(), kSlowLinkFloor);
    ASSERT_FALSE(r.ok()) << c.expected;
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(attempts().size(), c.attempts) << c.expected;
  }
}

// At 16 bytes every 10 ms, the 4096-byte header alone takes about 2.5 s, well past the 1 s attempt
// limit, even though the pace stays above the 64-byte floor.
TEST_F(PostIngestTest, AnAttemptEndsAtItsOverallLimitWhileDataStillMoves) {
  // Some 1,600 bytes a second, well above the floor, but the headers alone take seconds.
  const PostOptions options{.connect_timeout = 2s,
                            .stall_timeout = 10s,
                            .min_bytes_per_stall = 64,
                            .attempt_timeout = 1s,
                            .max_body_bytes = 4096};
  Answer padded = Answer::json(200, kOk);
  padded.headers = {{"X-Padding", std::string(4096, 'p')}};
  server.set_default(std::string(INGEST_PATH), padded.dripped({.piece = 16, .every = 10ms}));

  Result<IngestResponse> r = post(server.base_url(), options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "HTTP request failed: error sending request for url (" + url() +
                           "): operation timed out: the attempt took longer than 1000 ms");
  EXPECT_EQ(attempts().size(), 3u);
}

TEST(PostOptionsTest, DefaultBoundsAreAKibibytePerMinuteAndFiveMinutesAnAttempt) {
  // Defaults are a kibibyte per 60 s stall window and five minutes for a whole attempt.
  const PostOptions defaults;
  EXPECT_EQ(defaults.stall_timeout, 60s);
  EXPECT_EQ(defaults.min_bytes_per_stall, 1024u);
  EXPECT_EQ(defaults.attempt_timeout, 5min);
}

TEST_F(PostIngestTest, ARefusedConnectionFailsThreeTimes) {
  StandinServer gone;
  ASSERT_TRUE(gone.start().ok());
  std::string base = gone.base_url();
  gone.stop();

  auto start = Clock::now();
  Result<IngestResponse> r = post(base);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("HTTP request failed: error sending request for url (" + base +
                                    "/api/sessions/ingest): "))
      << r.error();
  // The 250 and 500 ms waits add up to 750 ms, so reaching that time proves three attempts were
  // made.
  EXPECT_GE(Clock::now() - start, 750ms) << "two waits, so three attempts";
}

TEST_F(PostIngestTest, RequestsThatCannotBeBuiltFailEveryAttemptWithoutSending) {
  struct Case {
    std::string base;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"", kKey, "HTTP request failed: builder error: relative URL without a base"},
      {"ftp://127.0.0.1:" + std::to_string(server.port()), kKey,
       "HTTP request failed: builder error for url (ftp://127.0.0.1:" +
           std::to_string(server.port()) + "/api/sessions/ingest): URL scheme is not allowed"},
      {server.base_url(), "secret\r\nX-Injected: 1",
       "HTTP request failed: builder error: failed to parse header value"},
  };
  for (const Case& c : cases) {
    auto start = Clock::now();
    Result<IngestResponse> r = post_ingest(c.base, c.key, payload(), kOptions);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_GE(Clock::now() - start, 750ms) << c.expected;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PostIngestTest, AuthorizationFollowsARedirectOnlyToTheSameOrigin) {
  StandinServer other;
  ASSERT_TRUE(other.start().ok());
  std::string port = std::to_string(server.port());
  // Each of the three posts takes one scripted answer. A relative Location stays on the same
  // origin and keeps Authorization. Another port drops it, and so does localhost on the same port,
  // since the host name differs from 127.0.0.1.
  server.script(
      std::string(INGEST_PATH),
      {Answer{.status = 307, .headers = {{"Location", "/moved/api/sessions/ingest"}}},
       Answer{.status = 308, .headers = {{"Location", other.base_url() + "/elsewhere"}}},
       Answer{.status = 307, .headers = {{"Location", "http://localhost:" + port + "/by-name"}}}});
  other.set_default("/elsewhere", Answer::json(200, kOk));
  server.set_default("/moved/api/sessions/ingest", Answer::json(200, kOk));
  server.set_default("/by-name", Answer::json(200, kOk));

  for (int i = 0; i < 3; ++i) {
    Result<IngestResponse> r = post();
    ASSERT_TRUE(r.ok()) << r.error();
  }
  auto same = server.requests("/moved/api/sessions/ingest");
  auto other_port = other.requests("/elsewhere");
  auto other_host = server.requests("/by-name");
  ASSERT_EQ(same.size(), 1u);
  ASSERT_EQ(other_port.size(), 1u);
  ASSERT_EQ(other_host.size(), 1u);
  EXPECT_EQ(same[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(other_port[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(other_host[0].header("Authorization"), std::nullopt);
  // 307 and 308 keep the method and the body.
  EXPECT_EQ(other_port[0].method, "POST");
  // The cross-origin request still carries the exact rendered batch as a POST.
  EXPECT_EQ(other_port[0].body, render_payload(payload()));
}

TEST_F(PostIngestTest, EveryFollowedRedirectPostsTheWholeBatchAgain) {
  StandinServer other;
  ASSERT_TRUE(other.start().ok());
  // Large enough that the body goes out in many pieces, twice per exchange.
  const IngestPayload big = payload(std::string(256 * 1024, 'b'));
  struct Target {
    StandinServer* server;
    std::string location;
    std::string path;
    bool same_origin;
  };
  const Target targets[] = {
      {&server, "/moved/api/sessions/ingest", "/moved/api/sessions/ingest", true},
      {&other, other.base_url() + "/elsewhere", "/elsewhere", false},
  };
  // Every redirect code, 301, 302 and 303 included, must resend the full batch as a POST, to both
  // a same-origin and a cross-origin target.
  for (int status : {301, 302, 303, 307, 308}) {
    for (const Target& target : targets) {
      server.reset();
      other.reset();
      server.script(std::string(INGEST_PATH),
                    {Answer{.status = status, .headers = {{"Location", target.location}}}});
      target.server->set_default(target.path, Answer::json(200, kOk));
      const std::string where = std::to_string(status) + " to " + target.location;

      Result<IngestResponse> r = post_ingest(server.base_url(), kKey, big, kOptions);
      ASSERT_TRUE(r.ok()) << where << ": " << r.error();
      auto moved = target.server->requests(target.path);
      ASSERT_EQ(moved.size(), 1u) << where;
      EXPECT_EQ(moved[0].method, "POST") << where;
      // EXPECT_TRUE keeps a failure from printing the 256 KiB body.
      EXPECT_TRUE(moved[0].body == render_payload(big)) << where << ": the batch was not resent";
      EXPECT_EQ(moved[0].header("Content-Type"), "application/json") << where;
      EXPECT_EQ(moved[0].header("Authorization"),
                target.same_origin ? std::optional(std::string("Bearer ") + kKey) : std::nullopt)
          << where;
    }
  }
}

TEST_F(PostIngestTest, ARedirectToASchemeWeDoNotFollowIsARedirectFailure) {
  // Neither the file nor the ftp Location is followed. The error names the target, and the failure
  // is retried like a transport error, giving three attempts.
  for (std::string target : {std::string("file:///no/such/ingest"),
                             "ftp://127.0.0.1:" + std::to_string(server.port()) + "/ingest"}) {
    server.reset();
    server.set_default(std::string(INGEST_PATH),
                       Answer{.status = 307, .headers = {{"Location", target}}});
    Result<IngestResponse> r = post();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("HTTP request failed: error following redirect for url (" +
                                      target + "): "))
        << r.error();
    EXPECT_EQ(attempts().size(), 3u) << target;
  }
}

TEST(RedirectProtocols, NeverFromHttpsToPlainHttp) {
  // The scheme is matched without regard to case; an https base allows only https, and an http
  // base allows both.
  EXPECT_STREQ(redirect_protocols("https://example.test/api/sessions/ingest"), "https");
  EXPECT_STREQ(redirect_protocols("HTTPS://example.test"), "https");
  EXPECT_STREQ(redirect_protocols("http://127.0.0.1:8080/api/sessions/ingest"), "http,https");
  EXPECT_STREQ(redirect_protocols("Http://127.0.0.1"), "http,https");
}

// A key and a self-signed certificate for 127.0.0.1, made afresh for the TLS stand-in, and the
// certificate as a PEM file for the client to trust.
class LoopbackCertificate {
 public:
  explicit LoopbackCertificate(const std::filesystem::path& pem) : pem_(pem) {
    key_.reset(EVP_EC_gen("P-256"));
    cert_.reset(X509_new());
    if (!key_ || !cert_) return;
    X509* c = cert_.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, key_.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(c, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
    X509_EXTENSION* names =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(c, names, -1);
    X509_EXTENSION_free(names);
    if (X509_sign(c, key_.get(), EVP_sha256()) == 0) return;
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pem.c_str(), "w"), std::fclose);
    // ok() holds only when the file opened and the PEM write succeeded.
    written_ = file && PEM_write_X509(file.get(), c) == 1;
  }

  bool ok() const { return written_; }
  X509* cert() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  const std::filesystem::path& pem() const { return pem_; }

 private:
  std::filesystem::path pem_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert_{nullptr, X509_free};
  bool written_ = false;
};

// An https base never sends the batch to a plain http address, whatever the redirect; an https
// redirect is still followed.
TEST_F(PostIngestTest, ARedirectFromHttpsToPlainHttpIsRefused) {
  testing::TempDir dir;
  LoopbackCertificate certificate(dir / "loopback.pem");
  ASSERT_TRUE(certificate.ok());
  // The certificate object is declared first, so it outlives the TLS server that uses its
  // certificate and key.
  httplib::SSLServer tls(certificate.cert(), certificate.key());
  ASSERT_TRUE(tls.is_valid());
  // Binds to a free port before the listening thread starts, so the base URL is known up front.
  const int port = tls.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  const std::string plain = url();
  std::atomic<int> redirected{0};
  std::atomic<bool> to_https{false};
  tls.Post(std::string(INGEST_PATH), [&](const httplib::Request&, httplib::Response& res) {
    ++redirected;
    res.status = 307;
    // The handler runs on the server thread and reads to_https on each request, hence the atomics.
    res.set_header("Location", to_https ? base + "/secure" : plain);
  });
  tls.Post("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kOk, "application/json");
  });
  std::thread serving([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(1ms);
  PostOptions trusting = kOptions;
  // The self-signed certificate is trusted only through ca_file.
  trusting.ca_file = certificate.pem();

  Result<IngestResponse> r = post(base, trusting);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(
      r.error().starts_with("HTTP request failed: error following redirect for url (" + plain))
      << r.error();
  // Each of the three attempts reached the TLS server and got the redirect.
  EXPECT_EQ(redirected, 3) << "three attempts";
  EXPECT_TRUE(attempts().empty()) << "nothing reached the plain http address";

  // The same exchange to an https address goes through.
  to_https = true;
  r = post(base, trusting);
  EXPECT_TRUE(r.ok()) << r.error();

  // Stopping the server lets listen_after_bind return, so the thread can be joined.
  tls.stop();
  serving.join();
}

TEST_F(PostIngestTest, RedirectLoopsStopAfterTenRedirects) {
  // The answer redirects to its own path, an endless loop that the redirect limit ends.
  server.set_default(std::string(INGEST_PATH),
                     Answer{.status = 302, .headers = {{"Location", std::string(INGEST_PATH)}}});
  Result<IngestResponse> r = post();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("HTTP request failed: error following redirect for url ("))
      << r.error();
  // Three attempts of one request and ten redirects each.
  EXPECT_EQ(attempts().size(), 33u);
}

TEST_F(PostIngestTest, BodiesAboveTheCapAreBodyErrors) {
  // One byte over the 4096-byte cap.
  std::string long_body(kOptions.max_body_bytes + 1, 'x');
  server.script(std::string(INGEST_PATH), {Answer::json(200, long_body)});
  Result<IngestResponse> r = post();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to parse response: request or response body error for url (" +
                           url() + "): response body is longer than 4096 bytes");
  EXPECT_EQ(attempts().size(), 1u);

  server.reset();
  // A body over the cap on a 503 still leaves a retried status; its text is reported as "(no
  // body)".
  server.set_default(std::string(INGEST_PATH), Answer::text(503, long_body));
  r = post();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "API returned 503 Service Unavailable: (no body)");
  EXPECT_EQ(attempts().size(), 3u);
}

// The status of a refusal comes with its text, so that a caller can act on a body too large.
TEST_F(PostIngestTest, OutcomeCarriesTheStatusOfTheRefusal) {
  // 413 is not retried, and its status is returned. 401 is returned the same way. A success
  // carries 0, and so does an unreachable port, since no status was ever received.
  server.script(std::string(INGEST_PATH),
                {Answer::text(413, "too big"), Answer::text(401, "no"), Answer::json(200, kOk)});
  PostOutcome refused = post_ingest_outcome(server.base_url(), kKey, payload(), kOptions);
  ASSERT_FALSE(refused.response.ok());
  EXPECT_EQ(refused.response.error(), "API returned 413 Payload Too Large: too big");
  EXPECT_EQ(refused.refused_status, STATUS_PAYLOAD_TOO_LARGE);
  EXPECT_EQ(attempts().size(), 1u) << "a body too large is not tried again as it is";
  EXPECT_EQ(post_ingest_outcome(server.base_url(), kKey, payload(), kOptions).refused_status, 401);
  PostOutcome accepted = post_ingest_outcome(server.base_url(), kKey, payload(), kOptions);
  EXPECT_TRUE(accepted.response.ok());
  EXPECT_EQ(accepted.refused_status, 0);
  // No answer at all: no status.
  EXPECT_EQ(post_ingest_outcome("http://127.0.0.1:1", kKey, payload(), kOptions).refused_status, 0);
}

TEST_F(PostIngestTest, TheKeyNeverReachesAnErrorText) {
  // The refusal body contains the key; the error text must show [redacted] in its place.
  server.script(std::string(INGEST_PATH),
                {Answer::text(403, std::string("key ") + kKey + " is revoked")});
  Result<IngestResponse> r = post();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "API returned 403 Forbidden: key [redacted] is revoked");
}

}  // namespace
}  // namespace tallowfen
