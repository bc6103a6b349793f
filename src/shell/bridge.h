// The command bridge between the page and the shell: the scripts that give the shell's own page
// its `window.__TALLOWFEN_BRIDGE__` and `window.isTallowfenShell`, and the message format on the
// web view's reply-capable script-message channel.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/page_command.h"

namespace tallowfen::shell {

// The script-message channel the bridge posts to. It lives in a script world of its own, so
// page scripts (of the shell's page or of any frame in it) cannot post to it; only the channel
// script, which the shell runs in the top frame of its own origin, can.
inline constexpr std::string_view kBridgeChannel = "tallowfen";
inline constexpr std::string_view kBridgeWorld = "tallowfen-bridge";

// Both run at document start in the top frame of the shell's own pages: the page script in the
// page's world (it defines the bridge and the flag), the channel script in the bridge's world
// (it carries the page script's calls to the channel and the answers back).
std::string_view bridge_page_script();
std::string_view bridge_channel_script();

// One page call as it arrives: {"cmd": name, "json": arguments} or {"cmd": name, "bytes": [..]}.
struct BridgeMessage {
  std::string name;
  CommandPayload payload;
};
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// What the bridge hands back to the page: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string write_bridge_reply(const CommandOutcome& outcome);

}  // namespace tallowfen::shell
