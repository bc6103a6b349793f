/*
 * Tests how one Codex rollout line becomes an event for the server. Only response_item lines whose
 * payload is a message, function_call or function_call_output give one, as a message, tool_call or
 * tool_output event, always tagged with source codex. Each case is mapped twice: once from the
 * full record parse_codex_line gives, and once from read_codex_event_line, which keeps only the
 * members events need. Both paths must give the same type and compact data. Texts past 20000
 * characters are cut and marked truncated, and tool outputs that read as JSON are decoded into the
 * result.
 */
#include "codex/event_mapping.h"

#include <gtest/gtest.h>

#include "codex/rollout_line.h"
#include "json/json.h"

namespace tallowfen {
namespace {

// One case: a line's payload (JSON text), and the event it gives as "type data" with the data
// written exactly as it goes on the wire, or "" for no event.
struct Case {
  const char* name;
  const char* payload;
  std::string expected;
};

// Wraps the payload in a full line with a fixed timestamp, maps it both ways and returns the
// one-line summary. A line that fails to parse returns <unparsable>, so its case fails by
// comparison instead of crashing.
std::string map_payload(std::string_view payload_json,
                        std::string_view line_type = "response_item") {
  std::string line = R"({"timestamp":"2025-02-03T04:05:06.789+01:00","type":")" +
                     std::string(line_type) + R"(","payload":)" + std::string(payload_json) + "}";
  auto record = parse_codex_line(line);
  EXPECT_TRUE(record) << record.error();
  if (!record) return "<unparsable>";
  auto event = codex_line_to_event(*record);
  // Read as the sync loop reads it, keeping only the payload members events are made of: the
  // same event.
  CodexEventLine kept;
  // The reduced read must succeed whenever the full parse does.
  EXPECT_TRUE(read_codex_event_line(line, kept));
  auto kept_event = codex_line_to_event(kept);
  EXPECT_EQ(kept_event.has_value(), event.has_value()) << payload_json;
  if (event && kept_event) {
    // Type and data are compared as compact text. Any payload member the reduced read dropped but
    // the mapping used would make the two differ here.
    EXPECT_EQ(kept_event->type + json::write_compact(kept_event->data),
              event->type + json::write_compact(event->data))
        << payload_json;
  }
  if (!event) return "";
  // The event keeps the line's timestamp text exactly as written, offset included, with no
  // conversion.
  EXPECT_EQ(event->timestamp, "2025-02-03T04:05:06.789+01:00");
  return event->type + " " + json::write_compact(event->data);
}

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(map_payload(c.payload), c.expected) << c.name;
}

TEST(CodexLineToEvent, OnlyResponseItemsOfThreeKinds) {
  const char* message = R"({"type":"message","role":"user","content":[{"text":"hi"}]})";
  // The line type must be exactly response_item: session_meta, event_msg and a differently cased
  // name give nothing, even with a valid message payload.
  EXPECT_EQ(map_payload(message, "session_meta"), "");
  EXPECT_EQ(map_payload(message, "event_msg"), "");
  EXPECT_EQ(map_payload(message, "Response_Item"), "");
  // Type must be a string matching exactly; a non-object or null payload gives nothing.
  run({
      {"payload not an object", R"(["message"])", ""},
      {"payload null", "null", ""},
      {"no type", R"({"role":"user","content":[{"text":"hi"}]})", ""},
      {"type not a string", R"({"type":1,"content":[{"text":"hi"}]})", ""},
      {"other type", R"({"type":"reasoning","content":[{"text":"hi"}]})", ""},
      {"type in other case", R"({"type":"Message","content":[{"text":"hi"}]})", ""},
  });
}

TEST(CodexLineToEvent, Messages) {
  // Texts are joined in order with no separator, taking only string text members of object items
  // and ignoring each item's own type. A missing or non-string role becomes unknown, while an
  // empty one is kept. When type repeats, the later member wins. A missing or non-array content,
  // or text that is only white space (U+3000 included), gives no event.
  run({
      {"joined texts",
       R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hello "},)"
       R"({"type":"whatever","text":"world"},{"text":5},"loose",7,{"no":"text"}]})",
       R"(message {"role":"assistant","source":"codex","text":"Hello world","truncated":false})"},
      {"no role", R"({"type":"message","content":[{"text":"x"}]})",
       R"(message {"role":"unknown","source":"codex","text":"x","truncated":false})"},
      {"empty role", R"({"type":"message","role":"","content":[{"text":"x"}]})",
       R"(message {"role":"","source":"codex","text":"x","truncated":false})"},
      {"role not a string", R"({"type":"message","role":3,"content":[{"text":"x"}]})",
       R"(message {"role":"unknown","source":"codex","text":"x","truncated":false})"},
      {"repeated type and other members",
       R"({"type":"reasoning","summary":[{"type":"x"}],)"
       R"("role":"user","content":[{"text":"x"}],"encrypted_content":"abc","type":"message"})",
       R"(message {"role":"user","source":"codex","text":"x","truncated":false})"},
      {"escapes and raw non-ascii",
       R"({"type":"message","role":"user","content":[{"text":"a\tb\nc\u001f/é"}]})",
       "message {\"role\":\"user\",\"source\":\"codex\",\"text\":\"a\\tb\\nc\\u001f/\xC3\xA9\","
       "\"truncated\":false}"},
      {"content a string", R"({"type":"message","role":"user","content":"hello"})", ""},
      {"no content", R"({"type":"message","role":"user"})", ""},
      {"blank text", R"({"type":"message","content":[{"text":"  \n\t"},{"text":"\r\n"}]})", ""},
      {"ideographic spaces", R"({"type":"message","content":[{"text":"\u3000\u3000"}]})", ""},
  });
}

TEST(CodexLineToEvent, LongMessageIsCutAtTheCharacterLimit) {
  // One character past the 20000 limit, so the text is cut to 20000 and truncated becomes true.
  const std::string text(20001, 'x');
  json::Value payload = {{"type", "message"}, {"role", "user"}, {"content", {{{"text", text}}}}};
  auto record = parse_codex_line(
      json::write_compact({{"timestamp", "t"}, {"type", "response_item"}, {"payload", payload}}));
  ASSERT_TRUE(record);
  auto event = codex_line_to_event(*record);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->data["text"], std::string(20000, 'x'));
  EXPECT_EQ(event->data["truncated"], true);
}

TEST(CodexLineToEvent, ToolCalls) {
  // Even a bare function_call gives an event. A missing or non-string name becomes unknown and
  // call_id becomes null. Arguments become an empty string unless they are a string, which is kept
  // even when blank.
  run({
      {"full",
       R"({"type":"function_call","name":"shell","call_id":"call_1","arguments":"{\"cmd\":[\"ls\"]}"})",
       R"(tool_call {"arguments":"{\"cmd\":[\"ls\"]}","call_id":"call_1","source":"codex","tool":"shell","truncated":false})"},
      {"nothing", R"({"type":"function_call"})",
       R"(tool_call {"arguments":"","call_id":null,"source":"codex","tool":"unknown","truncated":false})"},
      {"arguments an object", R"({"type":"function_call","name":"n","arguments":{"cmd":"ls"}})",
       R"(tool_call {"arguments":"","call_id":null,"source":"codex","tool":"n","truncated":false})"},
      {"wrong types", R"({"type":"function_call","name":1,"call_id":2,"arguments":[3]})",
       R"(tool_call {"arguments":"","call_id":null,"source":"codex","tool":"unknown","truncated":false})"},
      {"blank arguments kept", R"({"type":"function_call","name":"n","arguments":"  "})",
       R"(tool_call {"arguments":"  ","call_id":null,"source":"codex","tool":"n","truncated":false})"},
  });
}

TEST(CodexLineToEvent, ToolOutputs) {
  // Output that is missing, empty, blank or not a string gives no event. Otherwise the text is
  // read as one JSON value. An object becomes the result itself, with keys sorted, the later
  // duplicate kept and truncated forced to false. A string literal is decoded, and any other value
  // is written back compactly as output text. Text that is not one whole JSON value stays plain
  // text.
  run({
      {"missing output", R"({"type":"function_call_output","call_id":"c"})", ""},
      {"empty output", R"({"type":"function_call_output","call_id":"c","output":""})", ""},
      {"blank output", R"({"type":"function_call_output","call_id":"c","output":" \n\u00a0"})", ""},
      {"output not a string", R"({"type":"function_call_output","call_id":"c","output":{"a":1}})",
       ""},
      {"plain text", R"({"type":"function_call_output","call_id":"c","output":"total 0\n"})",
       R"(tool_output {"call_id":"c","result":{"output":"total 0\n","truncated":false},"source":"codex"})"},
      {"no call id", R"({"type":"function_call_output","output":"ok"})",
       R"(tool_output {"call_id":null,"result":{"output":"ok","truncated":false},"source":"codex"})"},
      {"object with output and a key before it",
       R"({"type":"function_call_output","call_id":"c","output":"{\"output\":\"done\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":1.50}}"})",
       R"(tool_output {"call_id":"c","result":{"metadata":{"duration_seconds":1.5,"exit_code":0},"output":"done","truncated":false},"source":"codex"})"},
      {"object without output",
       R"({"type":"function_call_output","call_id":"c","output":"{\"z\":1,\"a\":1.0}"})",
       R"(tool_output {"call_id":"c","result":{"a":1.0,"truncated":false,"z":1},"source":"codex"})"},
      {"object with a number as output",
       R"({"type":"function_call_output","call_id":"c","output":"{\"output\":7}"})",
       R"(tool_output {"call_id":"c","result":{"output":7,"truncated":false},"source":"codex"})"},
      {"truncated key replaced",
       R"({"type":"function_call_output","call_id":"c","output":"{\"output\":\"x\",\"truncated\":\"yes\"}"})",
       R"(tool_output {"call_id":"c","result":{"output":"x","truncated":false},"source":"codex"})"},
      {"truncated key replaced without output",
       R"({"type":"function_call_output","call_id":"c","output":"{\"truncated\":true}"})",
       R"(tool_output {"call_id":"c","result":{"truncated":false},"source":"codex"})"},
      {"repeated key keeps the later value",
       R"({"type":"function_call_output","call_id":"c","output":"{\"output\":\"a\",\"output\":\"b\"}"})",
       R"(tool_output {"call_id":"c","result":{"output":"b","truncated":false},"source":"codex"})"},
      {"string literal decoded",
       R"({"type":"function_call_output","call_id":"c","output":"\"line\\nnext \\u00e9\""})",
       "tool_output {\"call_id\":\"c\",\"result\":{\"output\":\"line\\nnext \xC3\xA9\","
       "\"truncated\":false},\"source\":\"codex\"}"},
      {"array rewritten compactly",
       R"({"type":"function_call_output","call_id":"c","output":" [ 1 , \"two\" , { \"b\" : null , \"a\" : true } ] \n"})",
       R"(tool_output {"call_id":"c","result":{"output":"[1,\"two\",{\"a\":true,\"b\":null}]","truncated":false},"source":"codex"})"},
      {"number", R"({"type":"function_call_output","call_id":"c","output":"1.50"})",
       R"(tool_output {"call_id":"c","result":{"output":"1.5","truncated":false},"source":"codex"})"},
      {"integer", R"({"type":"function_call_output","call_id":"c","output":"-42"})",
       R"(tool_output {"call_id":"c","result":{"output":"-42","truncated":false},"source":"codex"})"},
      {"null", R"({"type":"function_call_output","call_id":"c","output":"null"})",
       R"(tool_output {"call_id":"c","result":{"output":"null","truncated":false},"source":"codex"})"},
      {"boolean", R"({"type":"function_call_output","call_id":"c","output":"true"})",
       R"(tool_output {"call_id":"c","result":{"output":"true","truncated":false},"source":"codex"})"},
      {"trailing words are text",
       R"({"type":"function_call_output","call_id":"c","output":"42 files"})",
       R"(tool_output {"call_id":"c","result":{"output":"42 files","truncated":false},"source":"codex"})"},
      {"cut object is text",
       R"({"type":"function_call_output","call_id":"c","output":"{\"output\":"})",
       R"(tool_output {"call_id":"c","result":{"output":"{\"output\":","truncated":false},"source":"codex"})"},
  });
}

TEST(CodexLineToEvent, ToolOutputTextsAreCut) {
  // One character past the 20000 limit.
  const std::string long_text(20001, 'y');
  auto event_for = [](const std::string& output) {
    json::Value payload = {{"type", "function_call_output"}, {"call_id", "c"}, {"output", output}};
    auto record = parse_codex_line(
        json::write_compact({{"timestamp", "t"}, {"type", "response_item"}, {"payload", payload}}));
    return codex_line_to_event(record.value()).value();
  };
  // As plain text, the output is cut to 20000 and marked truncated.
  auto plain = event_for(long_text);
  EXPECT_EQ(plain.data["result"]["output"], std::string(20000, 'y'));
  EXPECT_EQ(plain.data["result"]["truncated"], true);

  // Inside an object only `output` is cut; other values keep their full length.
  auto object = event_for(json::write_compact({{"output", long_text}, {"other", long_text}}));
  EXPECT_EQ(object.data["result"]["output"], std::string(20000, 'y'));
  EXPECT_EQ(object.data["result"]["other"], long_text);
  EXPECT_EQ(object.data["result"]["truncated"], true);

  // Texts far past the limit (the reader then decodes only their start) give the same results.
  std::string long_wide;
  // Each four-byte UTF-8 sequence counts as one character. 30000 of them are cut to 20000 whole
  // sequences, so the limit counts characters, not bytes.
  for (int i = 0; i < 30000; ++i) long_wide += "\xF0\x9F\x98\x80";
  std::string cut_wide;
  for (int i = 0; i < 20000; ++i) cut_wide += "\xF0\x9F\x98\x80";
  auto wide = event_for(json::write_compact(long_wide));
  EXPECT_EQ(wide.data["result"]["output"], cut_wide);
  EXPECT_EQ(wide.data["result"]["truncated"], true);
  const std::string huge(300000, 'z');
  // Only the top-level output member is cut; the nested log keeps all 300000 bytes.
  auto both_long = event_for(json::write_compact({{"output", huge}, {"meta", {{"log", huge}}}}));
  EXPECT_EQ(both_long.data["result"]["output"], std::string(20000, 'z'));
  EXPECT_EQ(both_long.data["result"]["meta"]["log"], huge);
  EXPECT_EQ(both_long.data["result"]["truncated"], true);
  const std::string as_array = json::write_compact(json::Value::array({huge}));
  // An array output is not decoded; its JSON text is cut at 20000 characters like any other text.
  auto array = event_for(as_array);
  EXPECT_EQ(array.data["result"]["output"], as_array.substr(0, 20000));
  EXPECT_EQ(array.data["result"]["truncated"], true);
  // Exactly 20000 wide characters is within the limit, so truncated stays false.
  auto exact = event_for(json::write_compact({{"output", cut_wide}}));
  EXPECT_EQ(exact.data["result"]["output"], cut_wide);
  EXPECT_EQ(exact.data["result"]["truncated"], false);

  // Nesting deeper than the reader allows is kept as text.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto too_deep = event_for(deep);
  EXPECT_EQ(too_deep.data["result"]["output"], deep);
}

}  // namespace
}  // namespace tallowfen
