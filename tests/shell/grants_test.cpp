// The shell's grants: which of its own commands window "main" may call, and which URLs the
// opener's scope admits.
#include "shell/grants.h"

#include <gtest/gtest.h>

#include "context/app_context.h"

namespace tallowfen::shell {
namespace {

// '*' matches any run of text, the empty run included. Matching is case-sensitive and must cover
// the whole text, so "*.test" fails on "x.test.evil".
TEST(GlobTest, StarMatchesAnyRunOfText) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  } cases[] = {
      {"main", "main", true},           {"main", "main2", false},
      {"main", "Main", false},          {"*", "", true},
      {"https://*", "https://", true},  {"https://*", "https://a.test/x/y?z#w", true},
      {"https://*", "http://a", false}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},         {"a**", "a", true},
      {"*.test", "x.test.evil", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

class GrantsTest : public ::testing::Test {
 protected:
  void SetUp() override { context = std::move(*build_app_context()); }
  AppContext context;
  // The window label "main", with the page from the shell's own origin; false stands for an
  // outside page, as the remote case shows.
  CallOrigin main_local{"main", true};
};

// A refused command that some permission would allow has that permission named in the error. An
// unknown command gets the shorter text.
TEST_F(GrantsTest, WindowMainMayCallTheDefaultSetsOnly) {
  for (std::string_view admitted :
       {"plugin:opener|open_url", "plugin:app|version", "plugin:window|title"}) {
    EXPECT_TRUE(find_grant(context, admitted, main_local).ok()) << admitted;
  }
  auto set_title = find_grant(context, "plugin:window|set_title", main_local);
  ASSERT_FALSE(set_title.ok());
  EXPECT_EQ(set_title.error(),
            "plugin:window|set_title not allowed on window `main`; permissions that allow it: "
            "core:window:allow-set-title");
  auto unknown = find_grant(context, "plugin:fs|read_file", main_local);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "plugin:fs|read_file not allowed on window `main`");
}

// A matching window is not enough: the page must also be local.
TEST_F(GrantsTest, NoOtherWindowAndNoRemotePageHasAGrant) {
  EXPECT_FALSE(find_grant(context, "plugin:opener|open_url", {"other", true}).ok());
  auto remote = find_grant(context, "plugin:opener|open_url", {"main", false});
  ASSERT_FALSE(remote.ok());
  EXPECT_NE(remote.error().find("for pages from outside the application"), std::string::npos);
}

TEST_F(GrantsTest, OpenerScopeAdmitsMailTelHttpAndHttpsOnly) {
  const CommandGrant* open_url = *find_grant(context, "plugin:opener|open_url", main_local);
  struct Case {
    std::string_view url;
    bool admitted;
  } cases[] = {
      {"https://app.tallowfen.example/connect?code=AB", true},
      {"http://127.0.0.1:8080/app/connect", true},
      {"mailto:help@tallowfen.example", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://host/file", false},
      {"https:/one-slash", false},
      {"HTTPS://upper.case", false},
      {"x-scheme://https://", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_scope(*open_url, c.url), c.admitted) << c.url;
}

TEST_F(GrantsTest, DenyPatternsWinOverAllowPatterns) {
  // The fields are name, windows, a flag, allow patterns and deny patterns. A URL matching both is
  // refused.
  CommandGrant grant{"plugin:opener|open_url", {"main"}, true, {"https://*"}, {"https://evil.*"}};
  EXPECT_TRUE(in_scope(grant, "https://good.test"));
  EXPECT_FALSE(in_scope(grant, "https://evil.test"));
}

}  // namespace
}  // namespace tallowfen::shell
