/*
 * Checks that render_payload turns an IngestPayload into exact compact JSON bytes. Object keys
 * come out in byte order whatever order they were added in. Only quotes, backslashes and control
 * characters are escaped, while raw UTF-8, the slash and 0x7f pass through. An absent optional
 * context field is left out, but an empty string is kept. Numbers are normalized, so 1.50 becomes
 * 1.5 and 1e300 becomes 1e+300. One fixture holds all of these cases; one test compares its whole
 * output, one checks repeat rendering and read-back, and a table covers the project-context forms.
 */
#include "ingest/payload.h"

#include <gtest/gtest.h>

namespace tallowfen {
namespace {

// A parse failure marks the test failed and returns a default Value, so the caller still has
// something to compare rather than touching an empty Result.
json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << value.error();
  return value.ok() ? *value : json::Value();
}

// cli_version is empty on purpose: the expected bytes show it written as "" rather than dropped.
SessionMetadata metadata() {
  return {.session_id = "codex_0191-abc",
          .captured_at = "2025-01-02T03:04:05.678Z",
          .cli_name = "codex",
          .cli_version = "",
          .os = "linux"};
}

// A payload with every case the wire form has to get right: escapes, raw non-ASCII, absent and
// empty context fields, data keys added out of order, nested values and numbers.
IngestPayload fixture() {
  json::Value message = json::Value::object();
  // Added in this order; written in byte order.
  message["role"] = "user";
  message["text"] =
      "tab\there\nline \x1f \"quoted\" back\\slash a/b caf\xc3\xa9 \xf0\x9f\x98\x80 \x7f";
  message["truncated"] = false;
  // A null member is kept as null in the output, not omitted like an absent context field.
  message["uuid"] = nullptr;
  message["source"] = "codex";

  // git_commit_hash as nullopt is left out of the rendered context, while the empty git_branch is
  // written as "".
  IngestPayload payload{
      .metadata = metadata(),
      .project_context = ProjectContext{.git_repo_url = "git@example.com:team/r\xc3\xa9po.git",
                                        .git_branch = "",
                                        .git_commit_hash = std::nullopt,
                                        .working_directory = "C:\\work\\r"},
      .events = {}};
  payload.events.push_back({"message", "2025-01-02T03:04:05.678Z", message});
  payload.events.push_back(
      {"tool_call", "2025-01-02T03:04:06Z",
       parsed(R"({"name":"shell","call_id":null,"arguments":"{\"cmd\":[\"ls\",\"-l\"]}"})")});
  payload.events.push_back({"tool_output", "not a time, passed on",
                            parsed(R"({"output":{"z":[1.0,1.50,-0.25,100,-7,18446744073709551615,
                  -9223372036854775808,1e300,0.1],"a":{"y":true,"b":null},"\u00e9":"\u0001\b\f\r"}})")});
  return payload;
}

TEST(RenderPayload, WritesTheExactCompactBytes) {
  const std::string expected =
      R"({"metadata":{"session_id":"codex_0191-abc","captured_at":"2025-01-02T03:04:05.678Z",)"
      R"("cli_name":"codex","cli_version":"","os":"linux"},)"
      R"("project_context":{"git_repo_url":"git@example.com:team/r)"
      "\xc3\xa9"
      R"(po.git","git_branch":"","working_directory":"C:\\work\\r"},"events":[)"
      R"({"type":"message","timestamp":"2025-01-02T03:04:05.678Z","data":{"role":"user",)"
      R"("source":"codex","text":"tab\there\nline \u001f \"quoted\" back\\slash a/b caf)"
      "\xc3\xa9 \xf0\x9f\x98\x80 \x7f"
      R"(","truncated":false,"uuid":null}},)"
      R"({"type":"tool_call","timestamp":"2025-01-02T03:04:06Z","data":{)"
      R"("arguments":"{\"cmd\":[\"ls\",\"-l\"]}","call_id":null,"name":"shell"}},)"
      R"({"type":"tool_output","timestamp":"not a time, passed on","data":{"output":{)"
      R"("a":{"b":null,"y":true},"z":[1.0,1.5,-0.25,100,-7,18446744073709551615,)"
      R"(-9223372036854775808,1e+300,0.1],)"
      "\"\xc3\xa9\""
      R"(:"\u0001\b\f\r"}}}]})";
  EXPECT_EQ(render_payload(fixture()), expected);
}

// Two renders of one payload must give the same bytes, and parsing them back must give data equal
// to the message event (escapes) and the tool_output event (numbers).
TEST(RenderPayload, IsStableAndReadsBackAsTheSameValue) {
  IngestPayload payload = fixture();
  std::string once = render_payload(payload);
  EXPECT_EQ(render_payload(payload), once);
  json::Value back = parsed(once);
  EXPECT_EQ(back["events"][0]["data"], payload.events[0].data);
  EXPECT_EQ(back["events"][2]["data"], payload.events[2].data);
}

TEST(RenderPayload, ContextFormsAndAbsentFields) {
  struct Case {
    const char* name;
    // Names the type of the context member, so a case can hold either a ProjectContext or a
    // ClaudeProjectContext.
    decltype(IngestPayload::project_context) context;
    std::string expected;
  };
  const Case cases[] = {
      {"codex, nothing known", ProjectContext{}, "{}"},
      {"claude, nothing known", ClaudeProjectContext{}, "{}"},
      {"codex, commit only", ProjectContext{.git_commit_hash = "abc123"},
       R"({"git_commit_hash":"abc123"})"},
      {"claude, everything",
       ClaudeProjectContext{
           .git_repo_url = "https://h/r", .git_branch = "main", .working_directory = "/w"},
       R"({"git_repo_url":"https://h/r","git_branch":"main","working_directory":"/w"})"},
      {"codex, empty working directory", ProjectContext{.working_directory = ""},
       R"({"working_directory":""})"},
  };
  for (const Case& c : cases) {
    // Default metadata renders each of its five fields as an empty string, so only the context
    // part differs between cases.
    IngestPayload payload{.metadata = {}, .project_context = c.context, .events = {}};
    EXPECT_EQ(render_payload(payload),
              R"({"metadata":{"session_id":"","captured_at":"","cli_name":"","cli_version":"",)"
              R"("os":""},"project_context":)" +
                  c.expected + R"(,"events":[]})")
        << c.name;
  }
}

}  // namespace
}  // namespace tallowfen
