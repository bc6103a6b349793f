#include "shell/bridge.h"

namespace tallowfen::shell {

// The two halves of the bridge meet at document start, before any page script runs: the page
// half makes a node that it never attaches to the document and offers it to the channel half in
// a cancelable event on the document (the channel half cancels the one it takes); whichever half
// runs second completes the meeting. Calls and answers then travel as JSON texts in events on
// that node, which no page script can reach. The channel's promise is settled only by the shell,
// and the page half settles the page's promise from it, so no settle function is visible either.
std::string_view bridge_page_script() {
  // Byte arguments travel as a number list.
  static constexpr std::string_view kScript = R"js((() => {
  if (window.__TALLOWFEN_BRIDGE__ !== undefined) return;
  // Taken before any page script runs, so that none can see the node through a replaced one.
  const dispatch = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
  const { CustomEvent, FocusEvent, Map, Promise } = window;
  const { parse, stringify } = JSON;
  const link = document.createElement('tallowfen-bridge');
  const pending = new Map();
  let nextId = 0;
  link.addEventListener('tallowfen-bridge-reply', (event) => {
    const { id, reply } = parse(event.detail);
    const call = pending.get(id);
    if (call === undefined) return;
    pending.delete(id);
    try {
      const answer = parse(reply);
      if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
    } catch (error) {
      call.reject(String(error));
    }
  });
  const offer = () => !dispatch(document, new FocusEvent('tallowfen-bridge-connect',
    { relatedTarget: link, cancelable: true }));
  if (!offer()) {
    const onReady = () => {
      if (offer()) document.removeEventListener('tallowfen-bridge-ready', onReady, true);
    };
    document.addEventListener('tallowfen-bridge-ready', onReady, true);
  }
  const toBytes = (args) => {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) {
      return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    }
    return undefined;
  };
  const invoke = (name, args = {}, options = undefined) => new Promise((resolve, reject) => {
    void options;
    const bytes = toBytes(args);
    const message = bytes === undefined
      ? stringify({ cmd: String(name), json: args === undefined ? null : args })
      : stringify({ cmd: String(name), bytes });
    const id = nextId++;
    pending.set(id, { resolve, reject });
    dispatch(link, new CustomEvent('tallowfen-bridge-call', { detail: stringify({ id, message }) }));
  });
  const bridge = Object.freeze({ invoke });
  Object.defineProperty(window, '__TALLOWFEN_BRIDGE__', { value: bridge });
  Object.defineProperty(window, 'isTallowfenShell', { value: true });
})();
)js";
  return kScript;
}

std::string_view bridge_channel_script() {
  static constexpr std::string_view kScript = R"js((() => {
  const channel = window.webkit.messageHandlers.tallowfen;
  const post = channel.postMessage.bind(channel);
  let link = null;
  const answer = async (event) => {
    const { id, message } = JSON.parse(event.detail);
    let reply;
    try {
      reply = await post(message);
    } catch (error) {
      reply = JSON.stringify({ ok: false, error: String(error) });
    }
    link.dispatchEvent(new CustomEvent('tallowfen-bridge-reply',
      { detail: JSON.stringify({ id, reply }) }));
  };
  const connect = (event) => {
    if (link !== null || !(event.relatedTarget instanceof Element)) return;
    link = event.relatedTarget;
    event.preventDefault();
    event.stopImmediatePropagation();
    document.removeEventListener('tallowfen-bridge-connect', connect, true);
    link.addEventListener('tallowfen-bridge-call', (call) => void answer(call));
  };
  document.addEventListener('tallowfen-bridge-connect', connect, true);
  document.dispatchEvent(new Event('tallowfen-bridge-ready'));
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
