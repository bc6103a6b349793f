// The program's settings as the generator reads them from config/ and the shell's permission
// catalogue, with the grants resolved to one entry per admitted command.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "context/app_context.h"

namespace tallowfen::context_generator {

struct Settings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string package_name;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> csp;
  bool with_global_api = false;
  std::vector<CommandGrant> grants;
  std::vector<PermissionEntry> permission_catalogue;
};

// Reads config_dir/app.json and every config_dir/grants/*.json (in file-name order) and
// resolves the granted permission sets against the catalogue.
Result<Settings> read_settings(const std::filesystem::path& config_dir,
                               const std::filesystem::path& catalogue_file);

}  // namespace tallowfen::context_generator
