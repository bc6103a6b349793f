// tallowfen-context-generator: turns config/, the shell's permission catalogue, the page build
// and the 32-pixel icon into the C++ source of the application context.
//
//   tallowfen-context-generator --config DIR --catalogue FILE --dist DIR --out FILE
//
// The output is rewritten only when its content changes, so an unchanged page rebuilds nothing.

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "context/generator/emit.h"
#include "context/generator/page_assets.h"
#include "context/generator/settings.h"
#include "context/generator/window_icon.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowfen;
using namespace tallowfen::context_generator;

Result<void> write_if_changed(const fs::path& file, const std::string& content) {
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream old;
    if (in) old << in.rdbuf();
    if (in && old.str() == content) return {};
  }
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return fail("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) return fail("cannot replace " + file.string() + ": " + ec.message());
  return {};
}

Result<void> generate(const std::map<std::string, std::string>& args) {
  for (const char* required : {"--config", "--catalogue", "--dist", "--out"}) {
    if (!args.contains(required)) return fail(std::string("missing ") + required);
  }
  fs::path config = args.at("--config");
  auto settings = read_settings(config, args.at("--catalogue"));
  if (!settings) return std::move(settings).take_error();
  auto page = read_page_assets(args.at("--dist"));
  if (!page) return std::move(page).take_error();
  // The first packaging icon is the 32-pixel PNG; its pixels are the window's default icon.
  auto icon = decode_png_rgba(config / settings->bundle_icons.front());
  if (!icon) return std::move(icon).take_error();
  if (icon->width != 32 || icon->height != 32) {
    return fail(settings->bundle_icons.front() + ": the window icon must be 32 x 32 pixels");
  }
  return write_if_changed(args.at("--out"), emit_context_source(*settings, *page, *icon));
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (auto r = generate(args); !r) {
    std::cerr << "tallowfen-context-generator: " << r.error() << "\n";
    return 1;
  }
  return 0;
}
