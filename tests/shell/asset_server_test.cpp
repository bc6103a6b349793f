// Serving the embedded page under tallowfen://localhost: the asset for the path, then
// path + ".html", path + "/index.html" and "/index.html", each with its content type.
#include "shell/asset_server.h"

#include <gtest/gtest.h>

#include "context/app_context.h"

namespace tallowfen::shell {
namespace {

// Each case checks three things: the key the path resolved to, its content type, and that the
// bytes served are the stored asset's. "/docs" resolves to "/docs/index.html", so the assets hold
// that key but not "/docs.html". "/assets/missing.js" ends at "/index.html" as text/html instead
// of failing, and a path with no leading slash still resolves.
TEST(AssetServerTest, FallbackChainEndsAtTheDocument) {
  AppContext context = std::move(*build_app_context());
  struct Case {
    std::string_view path, key, type;
  } cases[] = {
      {"/index.html", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/assets/main-Fx1.js", "/assets/main-Fx1.js", "text/javascript"},
      {"/assets/style-Fx3.css", "/assets/style-Fx3.css", "text/css"},
      {"/page", "/page.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/connected/after/reload", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(context.assets, c.path);
    ASSERT_TRUE(served.ok()) << c.path << ": " << served.error();
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    EXPECT_EQ(served->bytes, *context.assets.get(c.key));
  }
}

// The content type comes from the extension; a name with no extension gets
// application/octet-stream.
TEST(AssetServerTest, ContentTypesByKind) {
  EXPECT_EQ(content_type_for("/a.mjs"), "text/javascript");
  EXPECT_EQ(content_type_for("/a.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/a.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
}

// The hashes are added to an existing script-src, with the text around it kept, including the
// space before ';'. With no script-src, "; script-src 'self' …" is appended, and a trailing ';' is
// not doubled. script-src-elem does not count as script-src. An empty policy becomes only the new
// directive.
TEST(AssetServerTest, ConfiguredPolicyGetsTheScriptHashes) {
  std::vector<std::string> hashes{"'sha256-A='", "'sha256-B='"};
  struct Case {
    std::string_view policy, expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"script-src 'self' ; img-src *", "script-src 'self' 'sha256-A=' 'sha256-B=' ; img-src *"},
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"script-src-elem 'self';",
       "script-src-elem 'self'; script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"", "script-src 'self' 'sha256-A=' 'sha256-B='"},
  };
  for (const Case& c : cases) EXPECT_EQ(policy_with_script_hashes(c.policy, hashes), c.expected);
}

// A relative path gets the local origin and a leading slash, and absolute URLs pass through
// unchanged. is_local_uri demands exactly the host localhost under the tallowfen scheme.
TEST(AssetServerTest, PageUrlsAndTheLocalOrigin) {
  EXPECT_EQ(page_url("index.html"), "tallowfen://localhost/index.html");
  EXPECT_EQ(page_url("/index.html"), "tallowfen://localhost/index.html");
  EXPECT_EQ(page_url("https://example.test/"), "https://example.test/");
  EXPECT_TRUE(is_local_uri("tallowfen://localhost/index.html"));
  EXPECT_TRUE(is_local_uri("tallowfen://localhost"));
  EXPECT_FALSE(is_local_uri("tallowfen://localhost.evil.test/"));
  EXPECT_FALSE(is_local_uri("https://localhost/"));
  EXPECT_FALSE(is_local_uri("tallowfen://other/"));
}

}  // namespace
}  // namespace tallowfen::shell
