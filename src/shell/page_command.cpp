#include "shell/page_command.h"

#include <atomic>

namespace tallowfen::shell {

struct CommandAnswer::State {
  std::string command;
  Deliver deliver;
  std::atomic<bool> settled{false};

  void settle(CommandOutcome outcome) {
    if (settled.exchange(true)) return;
    deliver(std::move(outcome));
  }
  ~State() { settle({false, {}, "Command " + command + " ended without an answer"}); }
};

CommandAnswer::CommandAnswer(std::string command, Deliver deliver)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void CommandAnswer::resolve(const json::Value& value) const {
  resolve_json(json::write_compact(value));
}

void CommandAnswer::resolve_json(std::string json_text) const {
  state_->settle({true, std::move(json_text), {}});
}

void CommandAnswer::reject(std::string error_text) const {
  state_->settle({false, {}, std::move(error_text)});
}

bool CommandAnswer::settled() const {
  return state_->settled.load();
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return text;
}

Result<json::Value> command_argument(const PageCommand& command, std::string_view key) {
  const std::string& name = command.name;
  if (std::holds_alternative<Bytes>(command.payload)) {
    std::string cause = "command " + name + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload";
    return fail(argument_error(name, key, cause));
  }
  const json::Value& args = std::get<json::Value>(command.payload);
  // Arguments that are not an object hold no keys at all.
  if (!args.is_object() || !args.contains(key)) {
    std::string cause = "command " + name + " missing required key " + std::string(key);
    return fail(argument_error(name, key, cause));
  }
  return args.at(std::string(key));
}

Result<std::string> string_argument(const PageCommand& command, std::string_view key) {
  auto value = command_argument(command, key);
  if (!value) return std::move(value).take_error();
  if (!value->is_string()) {
    return fail(argument_error(command.name, key, json::invalid_type(*value, "a string")));
  }
  return value->get<std::string>();
}

}  // namespace tallowfen::shell
