#include "context/generator/emit.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace tallowfen::context_generator {
namespace {

// A C++ string literal; octal escapes cannot swallow the characters that follow them.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"sv";
}

std::string number(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string bytes_array(const std::string& name, std::string_view bytes) {
  std::string out = "constexpr std::uint8_t " + name + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out += "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  return out + "\n};\n";
}

// A named array of texts, or "{}" when empty (C++ has no empty arrays).
std::string texts(std::string& decls, const std::string& name,
                  const std::vector<std::string>& items) {
  if (items.empty()) return "{}";
  decls += "constexpr std::string_view " + name + "[] = {";
  for (const std::string& item : items) decls += literal(item) + ", ";
  decls += "};\n";
  return name;
}

}  // namespace

std::string emit_context_source(const Settings& s, const PageAssets& page, const RgbaImage& icon) {
  std::string decls;
  for (std::size_t i = 0; i < page.assets.size(); ++i) {
    decls += bytes_array("kAsset" + std::to_string(i), page.assets[i].brotli);
  }
  decls += "constexpr EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < page.assets.size(); ++i) {
    decls += "    {" + literal(page.assets[i].key) + ", kAsset" + std::to_string(i) + ", " +
             std::to_string(page.assets[i].size) + "},\n";
  }
  decls += "};\n";
  std::string script_hashes = texts(decls, "kScriptHashes", page.script_hashes);

  std::string windows = "constexpr generated::Window kWindows[] = {\n";
  for (const WindowConfig& w : s.windows) {
    windows += "    {" + literal(w.label) + ", " + literal(w.url) + ", " + literal(w.title) + ", " +
               number(w.width) + ", " + number(w.height) + ", " + number(w.min_width.value_or(0)) +
               ", " + number(w.min_height.value_or(0)) + ", " + (w.resizable ? "true" : "false") +
               "},\n";
  }
  windows += "};\n";

  std::string grants = "constexpr generated::Grant kGrants[] = {\n";
  for (std::size_t i = 0; i < s.grants.size(); ++i) {
    const CommandGrant& g = s.grants[i];
    std::string n = std::to_string(i);
    grants += "    {" + literal(g.command) + ", " +
              texts(decls, "kGrant" + n + "Windows", g.windows) + ", " +
              (g.local_only ? "true" : "false") + ", " +
              texts(decls, "kGrant" + n + "Allow", g.scope_allow) + ", " +
              texts(decls, "kGrant" + n + "Deny", g.scope_deny) + "},\n";
  }
  grants += "};\n";

  std::string catalogue = "constexpr generated::Permission kCatalogue[] = {\n";
  for (std::size_t i = 0; i < s.permission_catalogue.size(); ++i) {
    const PermissionEntry& p = s.permission_catalogue[i];
    catalogue += "    {" + literal(p.id) + ", " +
                 texts(decls, "kPermission" + std::to_string(i) + "Commands", p.commands) + "},\n";
  }
  catalogue += "};\n";

  std::string icons = texts(decls, "kBundleIcons", s.bundle_icons);
  decls += bytes_array(
      "kWindowIcon",
      std::string_view(reinterpret_cast<const char*>(icon.pixels.data()), icon.pixels.size()));

  std::string out =
      "// Generated at build time from config/, the shell's permission catalogue, the page build\n"
      "// and the window icon. Do not edit: change those and rebuild.\n"
      "#include \"context/generated_data.h\"\n\n"
      "namespace tallowfen {\n"
      "namespace {\n\n"
      "using namespace std::string_view_literals;\n\n";
  out += decls + windows + (s.grants.empty() ? "" : grants) + catalogue;
  out += "\nconstexpr generated::ContextData kData{\n";
  out += "    " + literal(s.product_name) + ",\n";
  out += "    " + literal(s.version) + ",\n";
  out += "    " + literal(s.identifier) + ",\n";
  out += "    " + literal(s.authors) + ",\n";
  out += "    " + literal(s.description) + ",\n";
  out += "    " + literal(s.package_name) + ",\n";
  out += "    kWindows,\n";
  out += "    " + literal(s.frontend_dist) + ",\n";
  out += "    " + literal(s.dev_url) + ",\n";
  out += "    " + icons + ",\n";
  out += std::string("    ") + (s.csp ? "true" : "false") + ",\n";
  out += "    " + literal(s.csp.value_or("")) + ",\n";
  out += std::string("    ") + (s.with_global_api ? "true" : "false") + ",\n";
  out += std::string("    ") + (s.grants.empty() ? "{}" : "kGrants") + ",\n";
  out += "    kCatalogue,\n";
  out += "    kAssets,\n";
  out += "    " + script_hashes + ",\n";
  out += "    kWindowIcon,\n";
  out += "    " + std::to_string(icon.width) + ",\n";
  out += "    " + std::to_string(icon.height) + ",\n";
  out += "};\n\n";
  out += "}  // namespace\n\n";
  out +=
      "Result<AppContext> build_app_context() { return generated::assemble_app_context(kData); "
      "}\n\n";
  out += "}  // namespace tallowfen\n";
  return out;
}

}  // namespace tallowfen::context_generator
