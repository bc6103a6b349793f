// What post_ingest makes of an answer without the network: the URL join, the strict reading of
// IngestResponse, status texts and the decoding of error bodies.
#include <gtest/gtest.h>

#include "ingest/body_text.h"
#include "ingest/post_ingest.h"
#include "ingest/status_text.h"

namespace tallowfen {
namespace {

TEST(IngestUrl, StripsEveryTrailingSlashAndKeepsTheRest) {
  EXPECT_EQ(ingest_url("https://h.example"), "https://h.example/api/sessions/ingest");
  EXPECT_EQ(ingest_url("https://h.example///"), "https://h.example/api/sessions/ingest");
  EXPECT_EQ(ingest_url("https://h.example/base/"), "https://h.example/base/api/sessions/ingest");
  EXPECT_EQ(ingest_url(" https://h.example/ "), " https://h.example/ /api/sessions/ingest");
  EXPECT_EQ(ingest_url(""), "/api/sessions/ingest");
  EXPECT_EQ(ingest_url("/"), "/api/sessions/ingest");
}

// Key order does not matter, JSON white space around the value is allowed, and unknown members
// such as "extra" and "n" are ignored. events reaches the u32 maximum. A three-element array maps
// to projectId, sessionId and events in that order.
TEST(ReadIngestResponse, AcceptsTheObjectAndTheArrayForm) {
  struct Case {
    const char* body;
    const char* project;
    const char* session;
    std::uint32_t events;
  };
  const Case cases[] = {
      {R"({"projectId":"p","sessionId":"s","events":3})", "p", "s", 3},
      {" \t\r\n{\"events\":0,\"sessionId\":\"s\",\"projectId\":\"p\"}\n ", "p", "s", 0},
      {R"({"projectId":"p","sessionId":"s","events":4294967295,"extra":[1,{"x":null}],"n":null})",
       "p", "s", 4294967295u},
      {R"(["p","s",7])", "p", "s", 7},
  };
  for (const Case& c : cases) {
    Result<IngestResponse> r = read_ingest_response(c.body);
    // ASSERT ends the test at the first failing case, so the dereferences below never touch an
    // error result.
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    EXPECT_EQ(r->projectId, c.project);
    EXPECT_EQ(r->sessionId, c.session);
    EXPECT_EQ(r->events, c.events);
  }
}

// The list covers empty text, missing fields, events out of the u32 range (-1 and 4294967296), a
// fraction, a string, null, a repeated key, trailing text, arrays of two and four elements, and a
// sessionId of the wrong type.
TEST(ReadIngestResponse, RejectsWithThePositionAndWithoutQuotingTheBody) {
  const char* bodies[] = {
      "",
      "{}",
      "null",
      R"({"projectId":"p","sessionId":"s"})",
      R"({"projectId":"p","sessionId":"s","events":-1})",
      R"({"projectId":"p","sessionId":"s","events":4294967296})",
      R"({"projectId":"p","sessionId":"s","events":1.5})",
      R"({"projectId":"p","sessionId":"s","events":"3"})",
      R"({"projectId":"p","sessionId":"s","events":null})",
      R"({"projectId":"p","sessionId":"s","events":1,"events":1})",
      R"({"projectId":"p","sessionId":"s","events":1} x)",
      R"(["p","s"])",
      R"(["p","s",1,2])",
      R"({"projectId":"secret-looking-value","sessionId":7,"events":1})",
  };
  for (const char* body : bodies) {
    Result<IngestResponse> r = read_ingest_response(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << body << " -> " << r.error();
    // The last body puts a distinctive value in projectId while its neighbour sessionId has the
    // wrong type. The message must not echo that value.
    EXPECT_EQ(r.error().find("secret-looking-value"), std::string::npos) << r.error();
  }
}

// status_text joins the number and a fixed reason phrase. Codes without a phrase, here 306, 599
// and 600, get "<unknown status code>" instead.
TEST(StatusText, FixedPhrasesAndTheUnknownCode) {
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(308), "308 Permanent Redirect");
  EXPECT_EQ(status_text(511), "511 Network Authentication Required");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(306), "306 <unknown status code>");
  EXPECT_EQ(status_text(600), "600 <unknown status code>");
}

// decode_body_text takes the charset parameter of the Content-Type, matching the parameter name in
// any case and accepting a quoted value, and converts the body to UTF-8. With no header, or with a
// charset it does not know, the bytes are read as UTF-8.
TEST(DecodeBodyText, FollowsTheCharsetAndReplacesMalformedBytes) {
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    std::string expected;
  };
  // Malformed input follows these rules. Each stray byte becomes its own U+FFFD (EF BF BD). A
  // valid lead byte whose continuation is cut, as in E2 82 or a truncated four-byte sequence at
  // the end, becomes one U+FFFD. Each of the three bytes of an encoded surrogate, ED A0 80, is
  // replaced on its own.
  const Case cases[] = {
      {"no header", "caf\xc3\xa9", "", "caf\xc3\xa9"},
      {"utf-8, quoted, upper case", "caf\xc3\xa9", "text/plain; Charset=\"UTF-8\"", "caf\xc3\xa9"},
      {"latin-1", "caf\xe9", "text/plain; charset=ISO-8859-1", "caf\xc3\xa9"},
      {"windows-1252 euro", "\x80", "text/html;charset=windows-1252", "\xe2\x82\xac"},
      {"utf-16le", std::string("h\0i\0", 4), "application/json; charset=utf-16le", "hi"},
      {"unknown charset reads as utf-8", "caf\xc3\xa9", "text/plain; charset=no-such",
       "caf\xc3\xa9"},
      {"bad utf-8: one U+FFFD per bad byte",
       "a\xff\xfe"
       "b",
       "",
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"bad utf-8: a cut sequence is one U+FFFD",
       "a\xe2\x82"
       "b",
       "",
       "a\xef\xbf\xbd"
       "b"},
      {"bad utf-8: surrogate bytes", "\xed\xa0\x80", "", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"bad utf-8 at the end", "ok\xf0\x9f\x98", "", "ok\xef\xbf\xbd"},
      {"shift_jis with a bad byte", "\x82\xa0\xff", "text/plain; charset=shift_jis",
       "\xe3\x81\x82\xef\xbf\xbd"},
      {"empty", "", "text/plain; charset=iso-8859-1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_body_text(c.body, c.content_type), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tallowfen
