// Where the window may go: pages of the shell's own origin load, clicked links to the web, mail
// and phone numbers go to the URL opener, and everything else is refused.
#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace tallowfen::shell {
namespace {

struct Case {
  std::string_view uri;
  bool link_click;
  NavigationVerdict verdict;
};

TEST(NavigationTest, OnlyTheShellsOwnOriginLoads) {
  using enum NavigationVerdict;
  const Case cases[] = {
      {"tallowfen://localhost/index.html", false, load},
      {"tallowfen://localhost/", true, load},
      {"tallowfen://localhost", false, load},
      {"tallowfen://localhost/some/route?x=1#y", false, load},
      // Another origin, typed by a script or loaded into a frame: refused.
      {"http://127.0.0.1:8123/frame.html", false, refuse},
      {"https://example.test/", false, refuse},
      {"tallowfen://localhost.evil.test/", false, refuse},
      {"tallowfen://localhost:8080/", false, refuse},
      {"tallowfen://localhost@evil.test/", true, refuse},
      {"tallowfen://other/", true, refuse},
      {"about:blank", false, refuse},
      {"about:srcdoc", false, refuse},
      {"data:text/html,<p>x</p>", true, refuse},
      {"blob:tallowfen://localhost/1234", false, refuse},
      {"file:///etc/passwd", true, refuse},
      {"javascript:alert(1)", true, refuse},
      {"", true, refuse},
      // A clicked link to the web, mail or a phone number: the URL opener's to judge.
      {"https://example.test/docs", true, open_link},
      {"http://example.test/", true, open_link},
      {"HTTPS://EXAMPLE.TEST/", true, open_link},
      {"mailto:help@example.test", true, open_link},
      {"tel:+15551234", true, open_link},
      {"ftp://example.test/", true, refuse},
      {"httpx://example.test/", true, refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_navigation(c.uri, c.link_click), c.verdict)
        << c.uri << (c.link_click ? " (link click)" : "");
  }
}

}  // namespace
}  // namespace tallowfen::shell
