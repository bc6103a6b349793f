// The command bridge between the page and the shell: the script that gives every page its
// `window.__TALLOWFEN_BRIDGE__` and `window.isTallowfenShell`, and the message format on the
// web view's reply-capable script-message channel.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/page_command.h"

namespace tallowfen::shell {

// The script-message channel the bridge posts to.
inline constexpr std::string_view kBridgeChannel = "tallowfen";

// Runs at document start in every page of the shell's windows.
std::string_view bridge_script();

// One page call as it arrives: {"cmd": name, "json": arguments} or {"cmd": name, "bytes": [..]}.
struct BridgeMessage {
  std::string name;
  CommandPayload payload;
};
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// What the bridge hands back to the page: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string write_bridge_reply(const CommandOutcome& outcome);

}  // namespace tallowfen::shell
