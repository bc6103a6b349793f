// The shell's permission check for its own commands ("plugin:…"): a call is admitted only when
// a grant of the application context covers the command for the calling window and origin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/app_context.h"

namespace tallowfen::shell {

// Where a call comes from.
struct CallOrigin {
  std::string window_label;
  bool local = false;  // the page was served by the shell itself
};

// The grant that admits `command` from `origin`, or the not-allowed error naming the
// permissions of the catalogue that would admit it.
Result<const CommandGrant*> find_grant(const AppContext& context, std::string_view command,
                                       const CallOrigin& origin);

// A glob where '*' matches any run of characters (also none, also "/"); all else is literal.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `value` is inside a command's scope: some allow pattern matches and no deny pattern.
bool in_scope(const CommandGrant& grant, std::string_view value);

}  // namespace tallowfen::shell
