// One call from the page as the shell delivers it: the command name, its arguments (a JSON value
// or raw bytes) and the answer handle that settles the page's promise once, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "json/json.h"

namespace tallowfen::shell {

// What settles a call: a JSON text for the page's promise to resolve with, or an error text that
// it rejects with (as a JSON string).
struct CommandOutcome {
  bool ok = false;
  std::string json;   // when ok: the answer as JSON text
  std::string error;  // when not ok: the error text
};

// Settles one page call at most once; copies share the call. Usable from any thread: the shell
// carries the outcome to the page on its event-loop thread. A call whose last handle goes away
// unsettled is rejected, so the page never waits forever.
class CommandAnswer {
 public:
  using Deliver = std::function<void(CommandOutcome)>;
  CommandAnswer(std::string command, Deliver deliver);

  void resolve(const json::Value& value) const;
  void resolve_json(std::string json_text) const;  // an already written JSON text
  void reject(std::string error_text) const;
  bool settled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using Bytes = std::vector<std::uint8_t>;
using CommandPayload = std::variant<json::Value, Bytes>;

struct PageCommand {
  std::string name;
  CommandPayload payload;
  CommandAnswer answer;
};

// The argument `key` of `command`, or the shell's argument error:
// "invalid args `{key}` for command `{command}`: {cause}".
Result<json::Value> command_argument(const PageCommand& command, std::string_view key);
// The same, read as a JSON string ("invalid type: …, expected a string" otherwise).
Result<std::string> string_argument(const PageCommand& command, std::string_view key);
std::string argument_error(std::string_view command, std::string_view key, std::string_view cause);

}  // namespace tallowfen::shell
