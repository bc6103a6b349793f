// The message format on the script-message channel and the reply the page's promise settles
// with.
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace tallowfen::shell {
namespace {

// The command name is kept as sent, spaces included. With no "json" key the payload is null, and a
// "bytes" array becomes Bytes.
TEST(BridgeTest, ParsesJsonAndByteCalls) {
  auto json_call = parse_bridge_message(R"({"cmd":"save_credentials","json":{"credentials":{}}})");
  ASSERT_TRUE(json_call.ok()) << json_call.error();
  EXPECT_EQ(json_call->name, "save_credentials");
  EXPECT_EQ(std::get<json::Value>(json_call->payload),
            (json::Value{{"credentials", json::Value::object()}}));

  auto no_args = parse_bridge_message(R"({"cmd":" load_credentials "})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->name, " load_credentials ");
  EXPECT_TRUE(std::get<json::Value>(no_args->payload).is_null());

  auto bytes = parse_bridge_message(R"({"cmd":"x","bytes":[0,1,255]})");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<Bytes>(bytes->payload), (Bytes{0, 1, 255}));
}

// Each message here fails with an error starting "invalid bridge message". Bytes must be an array
// of whole numbers from 0 to 255.
TEST(BridgeTest, RefusesMalformedMessages) {
  for (std::string_view text : {"", "not json", "[]", R"({"json":{}})", R"({"cmd":5})",
                                R"({"cmd":"x","bytes":[256]})", R"({"cmd":"x","bytes":[-1]})",
                                R"({"cmd":"x","bytes":"abc"})", R"({"cmd":"x","bytes":[1.5]})"}) {
    auto message = parse_bridge_message(text);
    ASSERT_FALSE(message.ok()) << text;
    EXPECT_TRUE(message.error().starts_with("invalid bridge message")) << message.error();
  }
}

// The answer text is put in as raw JSON, not quoted. The error string is JSON-escaped, so quotes
// and newlines survive.
TEST(BridgeTest, RepliesCarryTheAnswerOrTheErrorString) {
  EXPECT_EQ(write_bridge_reply({true, R"({"location":"secure"})", {}}),
            R"({"ok":true,"value":{"location":"secure"}})");
  EXPECT_EQ(write_bridge_reply({true, "null", {}}), R"({"ok":true,"value":null})");
  EXPECT_EQ(write_bridge_reply({false, {}, "Command \"x\"\n not found"}),
            R"({"ok":false,"error":"Command \"x\"\n not found"})");
}

}  // namespace
}  // namespace tallowfen::shell
