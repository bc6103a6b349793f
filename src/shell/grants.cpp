/*
 * Decides whether the application context admits a shell command. find_grant walks the context's
 * grants in order and returns the first one that meets three tests: its command equals the call's,
 * its local_only flag allows the origin, and one of its window patterns matches the window label.
 * glob_match does all pattern matching, and in_scope applies a grant's allow and deny patterns to
 * an argument value. When no grant admits the call, the error text names every catalogue
 * permission that lists the command.
 */
#include "shell/grants.h"

#include <algorithm>

namespace tallowfen::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool in_scope(const CommandGrant& grant, std::string_view value) {
  auto matches = [&](const std::string& pattern) { return glob_match(pattern, value); };
  // An empty allow list admits no value, whatever the deny list holds.
  return std::any_of(grant.scope_allow.begin(), grant.scope_allow.end(), matches) &&
         std::none_of(grant.scope_deny.begin(), grant.scope_deny.end(), matches);
}

Result<const CommandGrant*> find_grant(const AppContext& context, std::string_view command,
                                       const CallOrigin& origin) {
  for (const CommandGrant& grant : context.grants) {
    if (grant.command != command) continue;
    if (grant.local_only && !origin.local) continue;
    // A grant with no window patterns never matches any window.
    if (std::any_of(grant.windows.begin(), grant.windows.end(), [&](const std::string& pattern) {
          return glob_match(pattern, origin.window_label);
        })) {
      return &grant;
    }
  }
  std::string text = std::string(command) + " not allowed on window `" + origin.window_label + "`";
  if (!origin.local) text += " for pages from outside the application";
  std::string permissions;
  for (const PermissionEntry& entry : context.permission_catalogue) {
    if (std::find(entry.commands.begin(), entry.commands.end(), command) == entry.commands.end()) {
      continue;
    }
    // Separators go only between ids, for example "a, b".
    permissions += permissions.empty() ? "" : ", ";
    permissions += entry.id;
  }
  if (!permissions.empty()) text += "; permissions that allow it: " + permissions;
  return fail(text);
}

}  // namespace tallowfen::shell
