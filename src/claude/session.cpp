/*
 * Fills a transcript's session metadata and project context from its header. Only the git remote
 * is looked up here; a header without a cwd gives no URL.
 */
#include "claude/session.h"

#include "claude/git_remote.h"
#include "platform/os_name.h"

namespace tallowfen {

ClaudeSession build_claude_session(const ClaudeTranscriptHeader& header) {
  ClaudeSession session;
  session.metadata = SessionMetadata{
      .session_id = std::string(CLAUDE_SESSION_PREFIX) + header.session_id,
      .captured_at = header.timestamp,
      .cli_name = std::string(CLAUDE_CLI_NAME),
      .cli_version = header.version,
      .os = std::string(OS_NAME),
  };
  session.context = ClaudeProjectContext{
      .git_repo_url = find_git_remote_url(header.cwd),
      .git_branch = header.git_branch,
      .working_directory = header.cwd,
  };
  return session;
}

}  // namespace tallowfen
