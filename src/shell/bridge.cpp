#include "shell/bridge.h"

namespace tallowfen::shell {

std::string_view bridge_script() {
  // The channel's postMessage gives a promise that only the shell settles, so no settle
  // function of ours is ever visible to page scripts. Byte arguments travel as a number list.
  static constexpr std::string_view kScript = R"js((() => {
  if (window.__TALLOWFEN_BRIDGE__ !== undefined) return;
  const channel = window.webkit.messageHandlers.tallowfen;
  const post = channel.postMessage.bind(channel);
  const toBytes = (args) => {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) {
      return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    }
    return undefined;
  };
  const invoke = async (name, args = {}, options = undefined) => {
    void options;
    const bytes = toBytes(args);
    const message = bytes === undefined
      ? JSON.stringify({ cmd: String(name), json: args === undefined ? null : args })
      : JSON.stringify({ cmd: String(name), bytes });
    const reply = JSON.parse(await post(message));
    if (reply.ok) return reply.value;
    throw reply.error;
  };
  const bridge = Object.freeze({ invoke });
  Object.defineProperty(window, '__TALLOWFEN_BRIDGE__', { value: bridge });
  Object.defineProperty(window, 'isTallowfenShell', { value: true });
})();
)js";
  return kScript;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("invalid bridge message: " + parsed.error());
  const json::Value& root = *parsed;
  if (!root.is_object() || !root.contains("cmd") || !root["cmd"].is_string()) {
    return fail("invalid bridge message: no command name");
  }
  BridgeMessage message;
  message.name = root["cmd"].get<std::string>();
  if (root.contains("bytes")) {
    const json::Value& list = root["bytes"];
    if (!list.is_array()) return fail("invalid bridge message: bytes must be a list");
    Bytes bytes;
    bytes.reserve(list.size());
    for (const json::Value& b : list) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return fail("invalid bridge message: bytes must be numbers from 0 to 255");
      }
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    message.payload = std::move(bytes);
  } else {
    message.payload = root.contains("json") ? root["json"] : json::Value();
  }
  return message;
}

std::string write_bridge_reply(const CommandOutcome& outcome) {
  if (outcome.ok) return "{\"ok\":true,\"value\":" + outcome.json + "}";
  std::string reply = "{\"ok\":false,\"error\":";
  json::append_quoted(reply, outcome.error);
  return reply + "}";
}

}  // namespace tallowfen::shell
