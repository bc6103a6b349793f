/*
 * Builds a Settings value from config_dir/app.json, the shell's permission catalogue and the JSON
 * files under config_dir/grants. Reader wraps a JSON node together with a dotted place such as
 * app.json.windows[1], so every missing or mistyped value names where it is. TRY_ASSIGN carries
 * those errors out of each reading function. read_catalogue turns plugin command groups and named
 * sets into a Catalogue that maps ids to full command names. grant_permission then merges each
 * granted id into one CommandGrant per command, and read_settings runs these in order, stopping at
 * the first failure.
 */
#include "context/generator/settings.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "context/generated_data.h"
#include "json/json.h"

namespace tallowfen::context_generator {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes and parses it; failing to open it and failing to parse it both
// return errors that name the file.
Result<json::Value> read_json_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::parse(text.str());
  if (!value) return fail(file.string() + ": " + value.error());
  return value;
}

// Typed access to settings: every wrong or missing value names its place.
class Reader {
 public:
  // Points at one shared static null value with an empty place, so has() is false for every key
  // and every required read fails; it lets a Reader be declared before TRY_ASSIGN fills it.
  Reader() : value_(&null_value()) {}
  Reader(const json::Value& value, std::string where) : value_(&value), where_(std::move(where)) {}

  // A key set to JSON null counts as absent, both for required fields and for optional ones.
  bool has(const char* key) const {
    return value().is_object() && value().contains(key) && !value().at(key).is_null();
  }
  Result<std::string> text(const char* key) const {
    if (!has(key) || !value().at(key).is_string()) return missing(key, "a string");
    return value().at(key).get<std::string>();
  }
  Result<double> number(const char* key) const {
    if (!has(key) || !value().at(key).is_number()) return missing(key, "a number");
    return value().at(key).get<double>();
  }
  // An absent or null key yields the fallback, but a present key of another type is an error
  // rather than a fallback.
  Result<bool> flag(const char* key, bool fallback) const {
    if (!has(key)) return fallback;
    if (!value().at(key).is_boolean()) return missing(key, "true or false");
    return value().at(key).get<bool>();
  }
  Result<std::vector<std::string>> texts(const char* key) const {
    if (!has(key) || !value().at(key).is_array()) return missing(key, "an array of strings");
    std::vector<std::string> out;
    // One non-string item rejects the whole array; an empty array is accepted.
    for (const json::Value& item : value().at(key)) {
      if (!item.is_string()) return missing(key, "an array of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  Result<Reader> object(const char* key) const {
    if (!has(key) || !value().at(key).is_object()) return missing(key, "an object");
    // The child keeps a pointer into this reader's JSON, so the parsed value must outlive every
    // Reader made from it.
    return Reader(value().at(key), where_ + "." + key);
  }
  Result<std::vector<Reader>> objects(const char* key) const {
    if (!has(key) || !value().at(key).is_array()) return missing(key, "an array of objects");
    std::vector<Reader> out;
    std::size_t i = 0;
    for (const json::Value& item : value().at(key)) {
      if (!item.is_object()) return missing(key, "an array of objects");
      // Positions count from 0, so the third window is reported as windows[2].
      out.emplace_back(item, where_ + "." + key + "[" + std::to_string(i++) + "]");
    }
    return out;
  }

 private:
  Error missing(const char* key, const char* expected) const {
    return fail(where_ + "." + key + ": expected " + expected);
  }
  const json::Value& value() const { return *value_; }
  static const json::Value& null_value() {
    static const json::Value null;
    return null;
  }
  const json::Value* value_;
  std::string where_;
};

// Evaluates expr once and returns its error from the enclosing function on failure, otherwise
// moves the value into target; the do-while makes it one statement, so it can follow an unbraced
// if.
#define TRY_ASSIGN(target, expr)                          \
  do {                                                    \
    auto result_ = (expr);                                \
    if (!result_) return std::move(result_).take_error(); \
    target = std::move(*result_);                         \
  } while (0)

Result<WindowConfig> read_window(const Reader& r) {
  WindowConfig w;
  TRY_ASSIGN(w.label, r.text("label"));
  TRY_ASSIGN(w.url, r.text("url"));
  TRY_ASSIGN(w.title, r.text("title"));
  TRY_ASSIGN(w.width, r.number("width"));
  TRY_ASSIGN(w.height, r.number("height"));
  // The minimums are read only when present; otherwise they keep whatever WindowConfig initialises
  // them to.
  if (r.has("minWidth")) TRY_ASSIGN(w.min_width, r.number("minWidth"));
  if (r.has("minHeight")) TRY_ASSIGN(w.min_height, r.number("minHeight"));
  TRY_ASSIGN(w.resizable, r.flag("resizable", true));
  // Checked after every field is read, so a missing field is reported before a bad size; the
  // minimums are not compared with the size.
  if (w.width <= 0 || w.height <= 0) return fail("window " + w.label + ": size must be positive");
  return w;
}

// The shell's catalogue: command groups with their permissions, default sets and sets of sets.
struct Catalogue {
  // Holds every single-command permission, default set and named set.
  std::map<std::string, std::vector<std::string>> commands_of;  // permission or set id
  std::map<std::string, std::vector<std::string>> includes_of;  // set id → member ids
  // Keyed by default set id, holding the allow and deny lists; only groups that declare a
  // defaultScope have an entry.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> scope_of;
  // One entry per permission or set, sorted by id before read_catalogue returns.
  std::vector<PermissionEntry> entries;
};

// For example, open_file becomes allow-open-file.
std::string permission_name(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return "allow-" + command;
}

// Groups are read before sets, so a set may include any group permission, any default set or an
// earlier set, but not one listed after it.
Result<Catalogue> read_catalogue(const json::Value& root, const std::string& where) {
  Catalogue cat;
  Reader r(root, where);
  std::vector<Reader> groups;
  TRY_ASSIGN(groups, r.objects("groups"));
  for (const Reader& g : groups) {
    std::string plugin, prefix;
    std::vector<std::string> commands, defaults;
    TRY_ASSIGN(plugin, g.text("plugin"));
    TRY_ASSIGN(prefix, g.text("prefix"));
    TRY_ASSIGN(commands, g.texts("commands"));
    TRY_ASSIGN(defaults, g.texts("default"));
    std::vector<std::string> default_commands;
    for (const std::string& command : commands) {
      // With plugin fs, prefix fs and command read_file, this gives plugin:fs|read_file, allowed
      // by fs:allow-read-file.
      std::string full = "plugin:" + plugin + "|" + command;
      std::string id = prefix + ":" + permission_name(command);
      cat.commands_of[id] = {full};
      cat.entries.push_back(PermissionEntry{id, {full}});
    }
    for (const std::string& command : defaults) {
      // Each default must be one of the group's own commands; the default list keeps its order and
      // any duplicates.
      if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
        return fail(where + ": default of " + prefix + " names unknown command " + command);
      }
      default_commands.push_back("plugin:" + plugin + "|" + command);
    }
    std::string default_id = prefix + ":default";
    cat.commands_of[default_id] = default_commands;
    cat.entries.push_back(PermissionEntry{default_id, default_commands});
    if (g.has("defaultScope")) {
      Reader scope;
      TRY_ASSIGN(scope, g.object("defaultScope"));
      std::vector<std::string> allow, deny;
      TRY_ASSIGN(allow, scope.texts("allow"));
      TRY_ASSIGN(deny, scope.texts("deny"));
      // Only the default set carries the scope; the group's single-command permissions have none.
      cat.scope_of[default_id] = {allow, deny};
    }
  }
  std::vector<Reader> sets;
  TRY_ASSIGN(sets, r.objects("sets"));
  for (const Reader& s : sets) {
    std::string id;
    std::vector<std::string> includes, commands;
    TRY_ASSIGN(id, s.text("id"));
    TRY_ASSIGN(includes, s.texts("includes"));
    for (const std::string& member : includes) {
      auto it = cat.commands_of.find(member);
      if (it == cat.commands_of.end()) return fail(where + ": set " + id + " includes " + member);
      // A set's commands are its members' commands laid end to end, duplicates included.
      commands.insert(commands.end(), it->second.begin(), it->second.end());
    }
    // Keeping the members lets grant_permission apply each member's own scope, since a named set
    // has no scope entry itself.
    cat.includes_of[id] = includes;
    cat.commands_of[id] = commands;
    cat.entries.push_back(PermissionEntry{id, commands});
  }
  // The output follows id order, not the order of groups and sets in the file.
  std::sort(cat.entries.begin(), cat.entries.end(),
            [](const PermissionEntry& a, const PermissionEntry& b) { return a.id < b.id; });
  return cat;
}

// Expands one granted permission (or set) into grants per command, with the scope of the
// permission sets that carry one.
Result<void> grant_permission(const Catalogue& cat, const std::string& id,
                              const std::vector<std::string>& windows, bool local,
                              std::map<std::string, CommandGrant>& out) {
  // An unknown id fails before out is touched, but grants from ids earlier in the same file stay
  // in out.
  auto commands = cat.commands_of.find(id);
  if (commands == cat.commands_of.end()) return fail("grant names unknown permission " + id);
  std::vector<std::string> members{id};
  // A named set expands to its direct members, and any other id stands for itself; a member that
  // is itself a set has no scope entry, so its commands are granted unscoped.
  if (auto inc = cat.includes_of.find(id); inc != cat.includes_of.end()) members = inc->second;
  for (const std::string& member : members) {
    auto scope = cat.scope_of.find(member);
    // at() finds every member: each included id was checked against commands_of in read_catalogue,
    // and a bare id was found just above.
    for (const std::string& command : cat.commands_of.at(member)) {
      CommandGrant& g = out[command];
      g.command = command;
      for (const std::string& w : windows) {
        // Windows are merged without duplicates across every grant of the same command, in
        // first-seen order.
        if (std::find(g.windows.begin(), g.windows.end(), w) == g.windows.end()) {
          g.windows.push_back(w);
        }
      }
      // The last grant to touch a command sets local_only, so among grant files read in name order
      // the later one decides.
      g.local_only = local;
      if (scope != cat.scope_of.end()) {
        // Scope lists are appended, so a path granted twice appears twice.
        g.scope_allow.insert(g.scope_allow.end(), scope->second.first.begin(),
                             scope->second.first.end());
        g.scope_deny.insert(g.scope_deny.end(), scope->second.second.begin(),
                            scope->second.second.end());
      }
    }
  }
  return {};
}

}  // namespace

// Both app.json and the catalogue are parsed before any field is checked; the first missing or
// wrong value ends the read with that one error.
Result<Settings> read_settings(const fs::path& config_dir, const fs::path& catalogue_file) {
  json::Value app_json, catalogue_json;
  TRY_ASSIGN(app_json, read_json_file(config_dir / "app.json"));
  TRY_ASSIGN(catalogue_json, read_json_file(catalogue_file));
  Reader app(app_json, "app.json");

  Settings s;
  TRY_ASSIGN(s.product_name, app.text("productName"));
  TRY_ASSIGN(s.version, app.text("version"));
  // The text must parse as a semantic version, but only the check's error is used, and the text is
  // stored as written.
  if (auto v = generated::parse_semantic_version(s.version); !v) return std::move(v).take_error();
  TRY_ASSIGN(s.identifier, app.text("identifier"));
  Reader package;
  TRY_ASSIGN(package, app.object("package"));
  TRY_ASSIGN(s.authors, package.text("authors"));
  TRY_ASSIGN(s.description, package.text("description"));
  TRY_ASSIGN(s.package_name, package.text("packageName"));
  std::vector<Reader> windows;
  TRY_ASSIGN(windows, app.objects("windows"));
  for (const Reader& w : windows) {
    WindowConfig window;
    TRY_ASSIGN(window, read_window(w));
    s.windows.push_back(std::move(window));
  }
  Reader build;
  TRY_ASSIGN(build, app.object("build"));
  TRY_ASSIGN(s.frontend_dist, build.text("frontendDist"));
  TRY_ASSIGN(s.dev_url, build.text("devUrl"));
  // Like the version, the dev URL is only validated here and stored as written.
  if (auto u = generated::parse_dev_server_url(s.dev_url); !u) return std::move(u).take_error();
  Reader bundle;
  TRY_ASSIGN(bundle, app.object("bundle"));
  TRY_ASSIGN(s.bundle_icons, bundle.texts("icons"));
  // Only an empty list is rejected here; the first icon is not inspected.
  if (s.bundle_icons.empty()) return fail("app.json.bundle.icons: needs the 32-pixel PNG first");
  Reader security;
  TRY_ASSIGN(security, app.object("security"));
  // csp stays empty when the key is absent or null.
  if (security.has("csp")) TRY_ASSIGN(s.csp, security.text("csp"));
  TRY_ASSIGN(s.with_global_api, security.flag("withGlobalApi", false));

  Catalogue cat;
  // Catalogue errors start with the catalogue's file name rather than its full path.
  TRY_ASSIGN(cat, read_catalogue(catalogue_json, catalogue_file.filename().string()));
  s.permission_catalogue = cat.entries;

  std::vector<fs::path> grant_files;
  std::error_code ec;
  // When the grants folder is missing or cannot be opened, ec is set and the loop has nothing to
  // visit, so no grants are read and no error is returned.
  for (const auto& entry : fs::directory_iterator(config_dir / "grants", ec)) {
    if (entry.path().extension() == ".json") grant_files.push_back(entry.path());
  }
  // Sorting the paths fixes the order in which grants merge, which decides local_only and the
  // order of windows and scope entries.
  std::sort(grant_files.begin(), grant_files.end());
  std::map<std::string, CommandGrant> grants;
  for (const fs::path& file : grant_files) {
    json::Value grant_json;
    TRY_ASSIGN(grant_json, read_json_file(file));
    Reader g(grant_json, file.filename().string());
    std::vector<std::string> windows, permissions;
    // local defaults to true when a grant file omits it.
    bool local = true;
    TRY_ASSIGN(windows, g.texts("windows"));
    TRY_ASSIGN(permissions, g.texts("permissions"));
    TRY_ASSIGN(local, g.flag("local", true));
    // A file with no windows fails, while an empty permissions list is accepted and grants
    // nothing.
    if (windows.empty()) return fail(file.filename().string() + ": grants to no window");
    for (const std::string& id : permissions) {
      if (auto r = grant_permission(cat, id, windows, local, grants); !r) {
        return fail(file.filename().string() + ": " + r.error());
      }
    }
  }
  // The map is keyed by full command name, so grants come out sorted by command.
  for (auto& [command, grant] : grants) s.grants.push_back(std::move(grant));
  return s;
}

}  // namespace tallowfen::context_generator
