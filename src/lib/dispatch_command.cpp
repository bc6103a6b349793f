/*
 * Routes one page command by exact name to a body in CommandBodies and settles its answer. The
 * credential commands run at once on the calling thread, while the three test commands are handed
 * to the spawner and answered from the task. Every failing step rejects the answer with its error
 * and stops there. dispatch_command builds the real bodies, and dispatch_command_with accepts any
 * set so that they can be replaced.
 */
#include "lib/dispatch_command.h"

#include "claude/test_ingest.h"
#include "codex/commands.h"
#include "credentials/credential_store.h"
#include "shell/task_runtime.h"

namespace tallowfen {
namespace {

using shell::PageCommand;
using TestBody = std::function<Result<std::string>(std::string_view)>;

// The argument is read, converted and then stored, and each failure rejects the answer and returns
// before the next step. On success the answer is the compact JSON of a SaveCredentialsResult
// holding the stored location.
void save(const CommandBodies& bodies, PageCommand& command) {
  auto argument = shell::command_argument(command, "credentials");
  if (!argument) {
    command.answer.reject(argument.error());
    return;
  }
  auto credentials = stored_credentials_from_value(*argument);
  if (!credentials) {
    // A conversion error is wrapped with the command and argument names, whereas a missing
    // argument's error is passed on as it is.
    command.answer.reject(shell::argument_error(command.name, "credentials", credentials.error()));
    return;
  }
  auto location = bodies.save_credentials(*credentials);
  if (!location) {
    command.answer.reject(location.error());
    return;
  }
  command.answer.resolve_json(write_compact(SaveCredentialsResult{*location}));
}

void clear(const CommandBodies& bodies, const PageCommand& command) {
  if (auto cleared = bodies.clear_credentials(); !cleared) {
    command.answer.reject(cleared.error());
    return;
  }
  // On success the answer is the JSON literal null.
  command.answer.resolve_json("null");
}

// The body runs on a task of its own; its `apiBase` argument is read there too.
void run_as_task(const CommandBodies& bodies, const TestBody& body, const PageCommand& command) {
  // body and command are captured by copy, so the task does not rely on the caller's references
  // after dispatch returns.
  auto spawned = bodies.spawn([body, command] {
    auto api_base = shell::string_argument(command, "apiBase");
    if (!api_base) {
      command.answer.reject(api_base.error());
      return;
    }
    auto answer = body(*api_base);
    if (answer) {
      command.answer.resolve(*answer);
    } else {
      command.answer.reject(answer.error());
    }
  });
  // When the spawn fails the task never runs, so the answer is rejected here instead.
  if (!spawned) command.answer.reject(spawned.error());
}

}  // namespace

// An unknown name returns false and leaves the answer untouched.
bool dispatch_command_with(const CommandBodies& bodies, PageCommand& command) {
  const std::string& name = command.name;
  if (name == "load_credentials") {
    // Loading has no failure result, so its value is resolved directly.
    command.answer.resolve_json(write_compact(bodies.load_credentials()));
  } else if (name == "save_credentials") {
    save(bodies, command);
  } else if (name == "clear_credentials") {
    clear(bodies, command);
  } else if (name == "send_test_session") {
    run_as_task(bodies, bodies.send_test_session, command);
  } else if (name == "test_ingest_codex") {
    run_as_task(bodies, bodies.test_ingest_codex, command);
  } else if (name == "test_ingest_claude") {
    run_as_task(bodies, bodies.test_ingest_claude, command);
  } else {
    return false;
  }
  return true;
}

CommandBodies real_command_bodies() {
  return CommandBodies{
      [] { return load_credentials(); },
      [](const StoredCredentials& c) { return save_credentials(c); },
      [] { return clear_credentials(); },
      [](std::string_view base) { return send_test_session(base); },
      [](std::string_view base) { return test_ingest_codex(base); },
      [](std::string_view base) { return test_ingest_claude(base); },
      shell::spawn_task,
  };
}

// A fresh set of real bodies is built for every call.
bool dispatch_command(PageCommand& command) {
  return dispatch_command_with(real_command_bodies(), command);
}

}  // namespace tallowfen
