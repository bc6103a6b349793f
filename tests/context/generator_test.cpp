// The build-time generator's refusals and parsers: a broken setting or page build stops the
// build with a message instead of producing a program without its page.
#include <gtest/gtest.h>

#include <fstream>

#include "context/embedded_assets.h"
#include "context/generated_data.h"
#include "context/generator/emit.h"
#include "context/generator/page_assets.h"
#include "context/generator/settings.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Creates missing parent directories, then writes the exact bytes. The temporary stream closes at
// the end of the statement, so the file is complete before the next read.
void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The rejected cases cover two parts, four parts, a leading zero, a non-digit, an empty string and
// a trailing dot.
TEST(GeneratorTest, VersionsAreThreeDecimalNumbers) {
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {{"0.1.0", true},   {"10.20.30", true}, {"1.2", false}, {"1.2.3.4", false},
               {"01.2.3", false}, {"1.x.3", false},   {"", false},    {"1.2.", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(generated::parse_semantic_version(c.text).ok(), c.ok) << c.text;
  }
  auto v = generated::parse_semantic_version("10.20.30");
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
}

TEST(GeneratorTest, DevelopmentUrlIsParsedIntoItsParts) {
  auto url = generated::parse_dev_server_url("http://localhost:1420/");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 1420);
  EXPECT_EQ(url->path, "/");
  // Without an explicit port, https takes 443.
  EXPECT_EQ(generated::parse_dev_server_url("https://example.test")->port, 443);
  // In order, these are a missing scheme, an unsupported scheme, an empty host, a port above 65535
  // and a non-numeric port.
  for (std::string_view bad :
       {"localhost:1420", "ftp://x/", "http://:80/", "http://h:99999/", "http://h:x/"}) {
    EXPECT_FALSE(generated::parse_dev_server_url(bad).ok()) << bad;
  }
}

TEST(GeneratorTest, BrotliRoundTripsAndRejectsDamage) {
  // The empty string is included to check that compressing nothing still yields a stream that
  // decompresses back to nothing.
  for (std::string_view text : {std::string_view(""), std::string_view("a"),
                                std::string_view("<html>…</html> repeated repeated repeated")}) {
    auto packed = brotli_compress(text);
    ASSERT_TRUE(packed.ok());
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(packed->data()),
                                        packed->size());
    auto unpacked = brotli_decompress(bytes, text.size());
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    EXPECT_EQ(*unpacked, text);
  }
  auto packed = *brotli_compress("some page text that compresses");
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(packed.data()),
                                      packed.size());
  // The text is 30 bytes, so a recorded size of 5 must be refused. The next line passes the true
  // 30 with half the stream missing.
  EXPECT_FALSE(brotli_decompress(bytes, 5).ok());  // the wrong recorded size
  EXPECT_FALSE(brotli_decompress(bytes.first(bytes.size() / 2), 30).ok());  // cut short
}

// The reader reports a missing directory first, then a build without index.html, and lists assets
// only once both exist.
TEST(GeneratorTest, PageBuildMustExistAndHoldItsDocument) {
  TempDir dir;
  auto missing = context_generator::read_page_assets(dir / "dist");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("build the page first"), std::string::npos);

  write(dir / "dist" / "assets" / "a.js", "1");
  auto no_document = context_generator::read_page_assets(dir / "dist");
  ASSERT_FALSE(no_document.ok());
  EXPECT_NE(no_document.error().find("index.html"), std::string::npos);

  write(dir / "dist" / "index.html", "<!doctype html>");
  write(dir / "dist" / "assets" / "B.mjs", "2");
  auto page = context_generator::read_page_assets(dir / "dist");
  ASSERT_TRUE(page.ok()) << page.error();
  // Three files are present, and the keys sort by byte: 'B' (0x42) comes before 'a' (0x61), and
  // both "/assets/" keys come before "/index.html".
  ASSERT_EQ(page->assets.size(), 3u);
  // Byte order: capitals before small letters.
  EXPECT_EQ(page->assets[0].key, "/assets/B.mjs");
  EXPECT_EQ(page->assets[1].key, "/assets/a.js");
  // Hashes follow key order, so B.mjs with "2" comes before a.js with "1", and .mjs files count as
  // scripts.
  EXPECT_EQ(page->script_hashes, (std::vector<std::string>{context_generator::csp_hash("2"),
                                                           context_generator::csp_hash("1")}));
  // The well-known digest of "abc".
  EXPECT_EQ(context_generator::csp_hash("abc"),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// The catalogue defines one opener group with commands open_url and reveal, whose default set
// admits open_url with an https scope. The grant file gives window main that default set.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dir / "catalogue.json", R"({"groups": [
      {"plugin": "opener", "prefix": "opener", "commands": ["open_url", "reveal"],
       "default": ["open_url"], "defaultScope": {"allow": ["https://*"], "deny": []}}],
      "sets": []})");
    write(dir / "config" / "grants" / "main.json",
          R"({"windows": ["main"], "permissions": ["opener:default"]})");
  }
  // Splices the version and development URL into app.json. Tests call it again to overwrite the
  // file before each read.
  void write_app(std::string_view version, std::string_view dev_url) {
    write(dir / "config" / "app.json",
          R"({"productName": "P", "version": ")" + std::string(version) +
              R"(", "identifier": "i", "package": {"authors": "a", "description": "d",
              "packageName": "p"}, "windows": [{"label": "main", "url": "index.html",
              "title": "P", "width": 800, "height": 600}], "build": {"frontendDist": "../dist",
              "devUrl": ")" +
              std::string(dev_url) +
              R"("}, "bundle": {"icons": ["icon.png"]}, "security": {"csp": null}})");
  }
  Result<context_generator::Settings> read() {
    return context_generator::read_settings(dir / "config", dir / "catalogue.json");
  }
  TempDir dir;
};

// The granted default set expands to its single command, prefixed "plugin:opener|", with the set's
// allow scope. The catalogue lists one entry per command, with underscores turned to hyphens, plus
// the default set, sorted by id.
TEST_F(SettingsTest, ResolvesTheGrantedSetIntoCommandsWithTheSetsScope) {
  write_app("1.0.0", "http://localhost:1420/");
  auto settings = read();
  ASSERT_TRUE(settings.ok()) << settings.error();
  ASSERT_EQ(settings->grants.size(), 1u);
  EXPECT_EQ(settings->grants[0].command, "plugin:opener|open_url");
  EXPECT_EQ(settings->grants[0].scope_allow, std::vector<std::string>{"https://*"});
  // No minWidth in app.json leaves the window's minimum unset rather than zero.
  EXPECT_FALSE(settings->windows[0].min_width.has_value());
  std::vector<std::string> ids;
  for (const PermissionEntry& p : settings->permission_catalogue) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"opener:allow-open-url", "opener:allow-reveal",
                                           "opener:default"}));
}

TEST_F(SettingsTest, RefusesBadSettingsWithTheirPlace) {
  write_app("1.0", "http://localhost:1420/");
  // Each refusal is followed by a rewrite of the offending file, so only one fault is present at
  // each read.
  EXPECT_FALSE(read().ok());
  write_app("1.0.0", "localhost");
  EXPECT_FALSE(read().ok());
  write_app("1.0.0", "http://localhost:1420/");
  write(dir / "config" / "grants" / "main.json",
        R"({"windows": ["main"], "permissions": ["opener:everything"]})");
  auto unknown = read();
  ASSERT_FALSE(unknown.ok());
  // The error names the permission the catalogue does not know.
  EXPECT_NE(unknown.error().find("opener:everything"), std::string::npos);
  // Here windows is a string instead of an array, and the error gives its place as file plus key
  // path.
  write(dir / "config" / "grants" / "main.json", R"({"windows": "main", "permissions": []})");
  auto wrong_type = read();
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_NE(wrong_type.error().find("main.json.windows"), std::string::npos);
}

TEST_F(SettingsTest, EmittedSourceDeclaresEveryAssetAndTheWindow) {
  write_app("1.0.0", "http://localhost:1420/");
  auto settings = read();
  ASSERT_TRUE(settings.ok()) << settings.error();
  context_generator::PageAssets page;
  page.assets.push_back({"/index.html", *brotli_compress("<p>\"quoted\" \\ ?? text</p>"), 26});
  // A 1 by 1 icon with its four RGBA bytes.
  context_generator::RgbaImage icon{1, 1, {1, 2, 3, 4}};
  std::string source = context_generator::emit_context_source(*settings, page, icon);
  EXPECT_NE(source.find("\"/index.html\"sv"), std::string::npos);
  // Absent minimum sizes are written as 0.0, and resizable, which app.json never sets, is written
  // as true.
  EXPECT_NE(source.find("\"main\"sv, \"index.html\"sv, \"P\"sv, 800.0, 600.0, 0.0, 0.0, true"),
            std::string::npos);
  // The emitted source defines the build_app_context function that ContextTest calls.
  EXPECT_NE(source.find("Result<AppContext> build_app_context()"), std::string::npos);
}

}  // namespace
}  // namespace tallowfen
