// dispatch_command: the shell's command handler for the page's six commands. It reads each
// command's argument, runs the credential commands at once and the test commands as tasks, and
// answers in the commands' final JSON.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "credentials/stored_credentials.h"
#include "shell/page_command.h"

namespace tallowfen {

// Takes one page call on the event-loop thread; false for a name that is not one of the six
// (compared whole and case-sensitively), which the shell then rejects as not found.
bool dispatch_command(shell::PageCommand& command);

// The command bodies and the task spawner the dispatcher calls; the real ones are the
// credential store, the Codex and Claude sources and the shell's task run time.
struct CommandBodies {
  std::function<LoadCredentialsResult()> load_credentials;
  std::function<Result<CredentialLocation>(const StoredCredentials&)> save_credentials;
  std::function<Result<void>()> clear_credentials;
  std::function<Result<std::string>(std::string_view api_base)> send_test_session;
  std::function<Result<std::string>(std::string_view api_base)> test_ingest_codex;
  std::function<Result<std::string>(std::string_view api_base)> test_ingest_claude;
  std::function<Result<void>(std::function<void()>)> spawn;
};

CommandBodies real_command_bodies();
bool dispatch_command_with(const CommandBodies& bodies, shell::PageCommand& command);

}  // namespace tallowfen
