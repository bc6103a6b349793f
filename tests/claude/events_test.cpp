#include "claude/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ingest/text.h"
#include "json/json.h"

namespace tallowfen {
namespace {

constexpr const char* kFallback = "2020-01-01T00:00:00.000Z";

// One event per line of text: "type timestamp data", data as it goes on the wire.
std::string describe(const std::vector<IngestEvent>& events) {
  std::string out;
  for (const auto& event : events) {
    out += event.type + " " + event.timestamp + " " + json::write_compact(event.data) + "\n";
  }
  return out;
}

// Every line is also read keeping only the members the events are made of, as the sync loop
// reads it: both readings must give the same events.
std::string events_of(const std::string& line_text) {
  auto line = json::parse(line_text);
  EXPECT_TRUE(line.ok()) << line_text;
  auto kept = json::parse(line_text, json::keeping(CLAUDE_EVENT_LINE_MEMBERS));
  EXPECT_TRUE(kept.ok()) << line_text;
  const std::string events = describe(claude_line_to_events(*line, kFallback));
  EXPECT_EQ(describe(claude_line_to_events(*kept, kFallback)), events) << line_text;
  return events;
}

struct LineCase {
  const char* name;
  std::string line;
  std::string events;
};

class ClaudeLineToEvents : public ::testing::TestWithParam<LineCase> {};

TEST_P(ClaudeLineToEvents, GivesExactEvents) {
  EXPECT_EQ(events_of(GetParam().line), GetParam().events);
}

const std::string kT = R"("timestamp":"2025-01-02T03:04:05Z")";

INSTANTIATE_TEST_SUITE_P(
    Shapes, ClaudeLineToEvents,
    ::testing::Values(
        LineCase{
            "StringContentUsesMessageRole",
            R"({"type":"user","uuid":"u1",)" + kT +
                R"(,"message":{"role":"human","content":"hi"}})",
            R"(message 2025-01-02T03:04:05Z {"role":"human","source":"claude","text":"hi","truncated":false,"uuid":"u1"})"
            "\n"},
        LineCase{
            "RoleFallsBackToLineType",
            R"({"type":"assistant","message":{"content":"hi","role":7}})",
            R"(message 2020-01-01T00:00:00.000Z {"role":"assistant","source":"claude","text":"hi","truncated":false,"uuid":null})"
            "\n"},
        LineCase{"BlankStringContentGivesNothing",
                 R"({"type":"user","message":{"content":"  \u3000\t"}})", ""},
        LineCase{
            "UntrimmedTextIsSent", R"({"type":"user","message":{"content":"  hi\n"}})",
            R"(message 2020-01-01T00:00:00.000Z {"role":"user","source":"claude","text":"  hi\n","truncated":false,"uuid":null})"
            "\n"},
        LineCase{
            "TextToolUseToolResultInOrder",
            R"({"type":"assistant","uuid":"u2",)" + kT +
                R"(,"message":{"role":"assistant","content":[)"
                R"({"type":"text","text":"look"},)"
                R"({"type":"tool_use","id":"c1","name":"Read","input":{"z":1.50,"a":[1e3,null],"a":"dup"}},)"
                R"({"type":"tool_result","tool_use_id":"c1","content":"file body"}]}})",
            R"(message 2025-01-02T03:04:05Z {"role":"assistant","source":"claude","text":"look","truncated":false,"uuid":"u2"})"
            "\n"
            R"(tool_call 2025-01-02T03:04:05Z {"arguments":"{\"a\":\"dup\",\"z\":1.5}","call_id":"c1","source":"claude","tool":"Read","truncated":false,"uuid":"u2"})"
            "\n"
            R"(tool_output 2025-01-02T03:04:05Z {"call_id":"c1","output":"file body","source":"claude","truncated":false,"uuid":"u2"})"
            "\n"},
        LineCase{
            "BareToolUse",
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":5,"id":6}]}})",
            R"(tool_call 2020-01-01T00:00:00.000Z {"arguments":"","call_id":null,"source":"claude","tool":"tool","truncated":false,"uuid":null})"
            "\n"},
        LineCase{
            "ToolUseInputNullAndNumbers",
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":null},{"type":"tool_use","input":[1e3,-0,2]}]}})",
            R"(tool_call 2020-01-01T00:00:00.000Z {"arguments":"null","call_id":null,"source":"claude","tool":"tool","truncated":false,"uuid":null})"
            "\n"
            R"(tool_call 2020-01-01T00:00:00.000Z {"arguments":"[1000.0,0,2]","call_id":null,"source":"claude","tool":"tool","truncated":false,"uuid":null})"
            "\n"},
        LineCase{
            "ToolResultKinds",
            R"({"type":"user","message":{"content":[)"
            R"({"type":"tool_result","content":null},)"
            R"({"type":"tool_result","tool_use_id":"c2"},)"
            R"({"type":"tool_result","content":" \n "},)"
            R"({"type":"tool_result","content":[{"type":"text","text":"x\ty"}]},)"
            R"({"type":"tool_result","content":false}]}})",
            R"(tool_output 2020-01-01T00:00:00.000Z {"call_id":null,"output":"null","source":"claude","truncated":false,"uuid":null})"
            "\n"
            R"(tool_output 2020-01-01T00:00:00.000Z {"call_id":null,"output":"[{\"text\":\"x\\ty\",\"type\":\"text\"}]","source":"claude","truncated":false,"uuid":null})"
            "\n"
            R"(tool_output 2020-01-01T00:00:00.000Z {"call_id":null,"output":"false","source":"claude","truncated":false,"uuid":null})"
            "\n"},
        LineCase{
            "OtherElementsAreSkipped",
            R"({"type":"user","message":{"content":[{"type":"image"},{"type":"thinking","text":"t"},{"text":"no type"},{"type":"TEXT","text":"t"},{"type":"text","text":" "},{"type":"text","text":3},"raw",5]}})",
            ""},
        LineCase{
            "NumericUuidIsNull", R"({"type":"user","uuid":12,"message":{"content":"a"}})",
            R"(message 2020-01-01T00:00:00.000Z {"role":"user","source":"claude","text":"a","truncated":false,"uuid":null})"
            "\n"},
        LineCase{
            "EscapesAndRawUnicode",
            R"({"type":"user","message":{"content":"tab\tnl\n\u001f é /"}})",
            R"(message 2020-01-01T00:00:00.000Z {"role":"user","source":"claude","text":"tab\tnl\n\u001f é /","truncated":false,"uuid":null})"
            "\n"},
        LineCase{"OtherTypesGiveNothing", R"({"type":"system","message":{"content":"hi"}})", ""},
        LineCase{"TypeIsCompardExactly", R"({"type":"User","message":{"content":"hi"}})", ""},
        LineCase{"NonStringType", R"({"type":1,"message":{"content":"hi"}})", ""},
        LineCase{"NoMessage", R"({"type":"user"})", ""},
        LineCase{"MessageWithoutContent", R"({"type":"user","message":{"role":"user"}})", ""},
        LineCase{"MessageNotObject", R"({"type":"user","message":"hi"})", ""},
        LineCase{"ContentObject", R"({"type":"user","message":{"content":{"text":"hi"}}})", ""},
        LineCase{"LineNotObject", R"(["user"])", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClaudeLineToEvents, CutsLongTextsByCharacters) {
  const std::string exact(MAX_TEXT_CHARS, 'a');
  const std::string longer = exact + "\xC3\xA9";  // one two-byte character more
  for (const auto& [text, kept, truncated] :
       std::vector<std::tuple<std::string, std::string, bool>>{{exact, exact, false},
                                                               {longer, exact, true}}) {
    json::Value line = {{"type", "user"}, {"message", {{"content", text}}}};
    auto events = claude_line_to_events(line, kFallback);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data["text"], kept);
    EXPECT_EQ(events[0].data["truncated"], truncated);
  }
  json::Value tool = {{"type", "user"},
                      {"message",
                       {{"content",
                         {{{"type", "tool_result"}, {"content", longer}},
                          {{"type", "tool_use"}, {"input", longer}}}}}}};
  auto events = claude_line_to_events(tool, kFallback);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data["output"], exact);
  EXPECT_EQ(events[0].data["truncated"], true);
  // The arguments are the compact text of the input, a quoted string here, cut to 20,000.
  EXPECT_EQ(events[1].data["arguments"], std::string("\"").append(exact, 1));
  EXPECT_EQ(events[1].data["truncated"], true);
}

TEST(MakeClaudeMessageEvent, BuildsMessageData) {
  auto event = make_claude_message_event("t", "user", "hello", std::nullopt);
  EXPECT_EQ(
      describe({event}),
      R"(message t {"role":"user","source":"claude","text":"hello","truncated":false,"uuid":null})"
      "\n");
  event = make_claude_message_event("t", "r", "", "id");
  EXPECT_EQ(json::write_compact(event.data),
            R"({"role":"r","source":"claude","text":"","truncated":false,"uuid":"id"})");
}

struct TimeCase {
  const char* name;
  std::string timestamp_json;  // the value of "timestamp"; empty means the key is absent
  std::optional<std::string> time;
};

class ClaudeTimestamp : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ClaudeTimestamp, ReadsLineTime) {
  const auto& c = GetParam();
  std::string text = c.timestamp_json.empty() ? "{}" : R"({"timestamp":)" + c.timestamp_json + "}";
  auto line = json::parse(text);
  ASSERT_TRUE(line.ok()) << text;
  EXPECT_EQ(claude_timestamp(*line), c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ClaudeTimestamp,
    ::testing::Values(
        TimeCase{"TrimmedString", R"(" 2025-01-02T03:04:05Z\u3000")", "2025-01-02T03:04:05Z"},
        TimeCase{"StringUncheckedForm", R"("yesterday")", "yesterday"},
        TimeCase{"BlankString", R"(" \t ")", std::nullopt},
        TimeCase{"EmptyString", R"("")", std::nullopt},
        TimeCase{"OneSecond", "1", "1970-01-01T00:00:01.000Z"},
        TimeCase{"Zero", "0", "1970-01-01T00:00:00.000Z"},
        TimeCase{"MinusOneSecond", "-1", "1969-12-31T23:59:59.000Z"},
        TimeCase{"YearZero", "-62167219200", "0000-01-01T00:00:00.000Z"},
        TimeCase{"BeforeYearZero", "-62167219201", "-0001-12-31T23:59:59.000Z"},
        TimeCase{"LastFourDigitYear", "253402300799", "9999-12-31T23:59:59.000Z"},
        TimeCase{"ThresholdIsSeconds", "1000000000000", "+33658-09-27T01:46:40.000Z"},
        TimeCase{"AboveThresholdIsMillis", "1000000000001", "2001-09-09T01:46:40.001Z"},
        TimeCase{"Millis", "1735787045123", "2025-01-02T03:04:05.123Z"},
        TimeCase{"LargestI64Millis", "9223372036854775807", "+292278994-08-17T07:12:55.807Z"},
        TimeCase{"SecondsOverflowMillis", "-9223372036854775808", std::nullopt},
        TimeCase{"AboveI64", "9223372036854775808", std::nullopt},
        TimeCase{"Fraction", "1.5", std::nullopt}, TimeCase{"Exponent", "1.7e12", std::nullopt},
        TimeCase{"IntegralFloat", "1.0", std::nullopt}, TimeCase{"Boolean", "true", std::nullopt},
        TimeCase{"Null", "null", std::nullopt}, TimeCase{"Array", "[1]", std::nullopt},
        TimeCase{"Object", "{}", std::nullopt}, TimeCase{"Absent", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClaudeLineToEvents, UnusableTimeFallsBack) {
  auto line = json::parse(R"({"type":"user","timestamp":1.5,"message":{"content":"x"}})");
  ASSERT_TRUE(line.ok());
  auto events = claude_line_to_events(*line, kFallback);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].timestamp, kFallback);
  line = json::parse(R"({"type":"user","timestamp":1,"message":{"content":"x"}})");
  EXPECT_EQ(claude_line_to_events(*line, kFallback)[0].timestamp, "1970-01-01T00:00:01.000Z");
}

}  // namespace
}  // namespace tallowfen
