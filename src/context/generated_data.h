// The constant form in which the build-time generator emits an application context; only
// assemble_app_context reads it. Every view points at static data of the generated file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "context/app_context.h"

namespace tallowfen::generated {

using Texts = std::span<const std::string_view>;

struct Window {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  double width;
  double height;
  double min_width;  // 0: no minimum
  double min_height;
  bool resizable;
};

struct Grant {
  std::string_view command;
  Texts windows;
  bool local_only;
  Texts scope_allow;
  Texts scope_deny;
};

struct Permission {
  std::string_view id;
  Texts commands;
};

struct ContextData {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  std::span<const Window> windows;
  std::string_view frontend_dist;
  std::string_view dev_url;
  Texts bundle_icons;
  bool has_csp;
  std::string_view csp;
  bool with_global_api;
  std::span<const Grant> grants;
  std::span<const Permission> permission_catalogue;
  std::span<const EmbeddedAsset> assets;
  Texts global_script_hashes;
  std::span<const std::uint8_t> window_icon_rgba;
  std::uint32_t window_icon_width;
  std::uint32_t window_icon_height;
};

// Allocates the texts and lists and parses the version and the development URL.
Result<AppContext> assemble_app_context(const ContextData& data);

// Parsers shared with the generator, which rejects bad settings at build time.
Result<SemanticVersion> parse_semantic_version(std::string_view text);
Result<DevServerUrl> parse_dev_server_url(std::string_view text);

}  // namespace tallowfen::generated
