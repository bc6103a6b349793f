// AppContext: the fixed description of the program that start-up hands to the shell (identity,
// the one window, page source, security, grants, embedded page). Built once, then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "context/embedded_assets.h"

namespace tallowfen {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageInfo {
  std::string name;  // the product name
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;  // also the executable's name
};

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the page origin, or an absolute URL
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
};

// Where a development build would load the page from; release builds serve the embedded table.
struct DevServerUrl {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

struct PageSource {
  std::string frontend_dist;  // relative to the settings folder, recorded for reference
  DevServerUrl dev_url;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: pages go out without a policy
  bool with_global_api = false;
};

// One shell command that the page may call, resolved from the granted permission sets.
struct CommandGrant {
  std::string command;               // "plugin:opener|open_url"
  std::vector<std::string> windows;  // window label patterns ('*' matches any run of text)
  bool local_only = true;            // only pages served from the shell's own origin
  std::vector<std::string> scope_allow;
  std::vector<std::string> scope_deny;
};

// One entry of the shell's permission catalogue: a permission or set and the commands it covers.
struct PermissionEntry {
  std::string id;
  std::vector<std::string> commands;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  PageSource page_source;
  std::vector<std::string> bundle_icons;
  SecurityConfig security;
  std::vector<CommandGrant> grants;
  std::vector<PermissionEntry> permission_catalogue;
  EmbeddedAssets assets;
  WindowIcon default_window_icon;
};

// Assembles the context from the constants the build generated. The program links exactly one
// generated context (the real page, or a test fixture).
Result<AppContext> build_app_context();

}  // namespace tallowfen
