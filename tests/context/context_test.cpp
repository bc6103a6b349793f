// The generated application context as the shell receives it: settings from config/, the
// fixture page build as a Brotli table with its script hashes, and the decoded window icon.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/app_context.h"

namespace tallowfen {
namespace {

namespace fs = std::filesystem;

// Reads the file in binary so its bytes compare exactly with the served asset. If the file cannot
// be opened, nothing is copied and the result is an empty string, so the comparison fails instead
// of throwing.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The hash a content-security policy names a script by, computed here with GLib so that it
// checks the generator's own (OpenSSL) computation.
std::string glib_csp_hash(const std::string& bytes) {
  // A SHA-256 digest is 32 bytes. Its base64 form is 44 characters ending in '=', which gives the
  // 53-character quoted hash checked below.
  guint8 digest[32];
  gsize size = sizeof digest;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  // g_base64_encode allocates, so the result is copied into a std::string before g_free.
  gchar* base64 = g_base64_encode(digest, size);
  std::string hash = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return hash;
}

// Each test gets a freshly built context. A failed build stops in SetUp with the generator's
// message, and the test body does not run on an empty context.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_app_context();
    ASSERT_TRUE(built.ok()) << built.error();
    context = std::move(*built);
  }
  AppContext context;
};

TEST_F(ContextTest, CarriesTheIdentityAndTheOneWindow) {
  EXPECT_EQ(context.product_name, "Tallowfen Agent");
  EXPECT_EQ(context.version, "0.1.0");
  EXPECT_EQ(context.semantic_version.major, 0u);
  EXPECT_EQ(context.semantic_version.minor, 1u);
  EXPECT_EQ(context.semantic_version.patch, 0u);
  EXPECT_EQ(context.identifier, "com.tallowfen.agent");
  EXPECT_EQ(context.package.name, "Tallowfen Agent");
  EXPECT_EQ(context.package.authors, "Tallowfen");
  EXPECT_EQ(context.package.description, "Tallowfen desktop agent");
  EXPECT_EQ(context.package.package_name, "tallowfen-agent");

  // The size check is an ASSERT so that windows[0] is never read from an empty list.
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tallowfen Agent");
  EXPECT_EQ(main.width, 860.0);
  EXPECT_EQ(main.height, 640.0);
  EXPECT_EQ(main.min_width, 520.0);
  EXPECT_EQ(main.min_height, 560.0);
  EXPECT_TRUE(main.resizable);

  EXPECT_EQ(context.page_source.dev_url.host, "localhost");
  EXPECT_EQ(context.page_source.dev_url.port, 1420);
  EXPECT_EQ(context.page_source.dev_url.scheme, "http");
  // A null csp in the settings becomes an empty optional rather than an empty string.
  EXPECT_FALSE(context.security.csp.has_value());
  EXPECT_FALSE(context.security.with_global_api);
  EXPECT_EQ(context.bundle_icons,
            (std::vector<std::string>{"../icons/32x32.png", "../icons/128x128.png",
                                      "../icons/128x128@2x.png", "../icons/icon.icns",
                                      "../icons/icon.ico"}));
}

TEST_F(ContextTest, GrantsWindowMainTheCoreQueriesAndTheOpenerWithItsFourUrlPatterns) {
  // A linear search that returns the first grant for the command. It yields nullptr when none
  // exists, so callers ASSERT before dereferencing.
  auto grant = [&](std::string_view command) -> const CommandGrant* {
    auto it = std::find_if(context.grants.begin(), context.grants.end(),
                           [&](const CommandGrant& g) { return g.command == command; });
    return it == context.grants.end() ? nullptr : &*it;
  };
  const CommandGrant* open_url = grant("plugin:opener|open_url");
  ASSERT_NE(open_url, nullptr);
  EXPECT_EQ(open_url->windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(open_url->local_only);
  EXPECT_EQ(open_url->scope_allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(open_url->scope_deny.empty());

  ASSERT_NE(grant("plugin:window|title"), nullptr);
  EXPECT_TRUE(grant("plugin:window|title")->scope_allow.empty());
  ASSERT_NE(grant("plugin:app|version"), nullptr);
  // Changing the window is not part of the default sets.
  EXPECT_EQ(grant("plugin:window|set_title"), nullptr);
  // Every granted command carries the "plugin:" prefix, including the core window and app queries.
  for (const CommandGrant& g : context.grants) EXPECT_TRUE(g.command.starts_with("plugin:"));

  // The catalogue still knows the permission that would admit it.
  auto entry =
      std::find_if(context.permission_catalogue.begin(), context.permission_catalogue.end(),
                   [](const PermissionEntry& p) { return p.id == "core:window:allow-set-title"; });
  // Checked before entry is dereferenced below.
  ASSERT_NE(entry, context.permission_catalogue.end());
  EXPECT_EQ(entry->commands, std::vector<std::string>{"plugin:window|set_title"});
}

TEST_F(ContextTest, AssetTableHoldsEveryFileOfThePageBuildUnderItsKeyInKeyOrder) {
  std::vector<std::string> keys;
  // The expected order is plain byte order on the whole key: "/assets/" before "/docs/", which is
  // before "/index.html", which is before "/page.html".
  for (const EmbeddedAsset& asset : context.assets.entries()) keys.emplace_back(asset.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/lazy-Fx2.js", "/assets/main-Fx1.js",
                                            "/assets/style-Fx3.css", "/docs/index.html",
                                            "/index.html", "/page.html"}));
  for (const EmbeddedAsset& asset : context.assets.entries()) {
    // The leading '/' is dropped because joining an absolute path onto FIXTURE_DIST would replace
    // the directory instead of appending to it.
    std::string on_disk = read_file(fs::path(FIXTURE_DIST) / std::string(asset.key).substr(1));
    auto served = context.assets.get(asset.key);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(*served, on_disk) << asset.key;
    // The recorded size is the decompressed length, not the length of the Brotli bytes.
    EXPECT_EQ(asset.size, on_disk.size());
    // Stored compressed: the stored bytes are not the file itself.
    EXPECT_NE(std::string(asset.brotli.begin(), asset.brotli.end()), on_disk);
  }
  // A missing key fails both the lookup and the fetch, and the fetch reports an error rather than
  // returning empty bytes.
  EXPECT_FALSE(context.assets.contains("/missing.js"));
  EXPECT_FALSE(context.assets.get("/missing.js").ok());
}

TEST_F(ContextTest, ScriptHashesRecomputedFromTheDecompressedScriptsMatchInKeyOrder) {
  std::vector<std::string> recomputed;
  for (const EmbeddedAsset& asset : context.assets.entries()) {
    // Only the two .js assets count, lazy-Fx2.js then main-Fx1.js, and each hash is taken over
    // decompressed bytes.
    if (!asset.key.ends_with(".js")) continue;
    recomputed.push_back(glib_csp_hash(*context.assets.get(asset.key)));
  }
  // The carried hashes are copied into owned strings so the vector comparison matches element
  // types with recomputed.
  std::vector<std::string> carried(context.assets.global_script_hashes().begin(),
                                   context.assets.global_script_hashes().end());
  EXPECT_EQ(carried, recomputed);
  ASSERT_EQ(carried.size(), 2u);
  for (const std::string& hash : carried) {
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-"));
    EXPECT_TRUE(hash.ends_with("='"));
  }
  // The page at /index.html is given the same hash list as the whole table.
  EXPECT_EQ(context.assets.script_hashes_for("/index.html"), carried);
}

TEST_F(ContextTest, WindowIconIsThe32PixelPngDecodedToRgba) {
  // A 32 by 32 image at 4 bytes per pixel is 4096 bytes.
  const WindowIcon& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);

  // Decoded independently, with gdk-pixbuf.
  GError* error = nullptr;
  std::string png = std::string(PROJECT_ROOT) + "/icons/32x32.png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  // Alpha guarantees 4 bytes per pixel, which the 32 * 4 row copy below relies on.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Rows may be padded beyond 128 bytes, so each row is copied separately and the padding is left
  // out.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::vector<std::uint8_t> expected;
  for (int row = 0; row < 32; ++row)
    expected.insert(expected.end(), pixels + row * stride, pixels + row * stride + 32 * 4);
  g_object_unref(pixbuf);
  EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), expected);
  // Artwork, not a blank: transparent corners and an opaque centre.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace tallowfen
