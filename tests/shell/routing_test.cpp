// Where page calls go: "plugin:" names to the shell's facilities under the grants, every other
// name to the application's handler, and "Command {name} not found" for a name nobody takes.
#include "shell/routing.h"

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/navigation.h"
#include "shell/opener.h"

namespace tallowfen::shell {
namespace {

// Stands in for the real window. Its label "main" matches the default call origin, and the title
// sits in a public field so a test can check that a refused set_title left it as it was.
class FakeWindow final : public WindowControl {
 public:
  std::string label() const override { return "main"; }
  std::string title() const override { return title_; }
  void set_title(std::string_view title) override { title_ = title; }
  std::pair<double, double> inner_size() const override { return {860, 640}; }
  std::string title_ = "Tallowfen Agent";
};

// Records each URI it is given and answers at once through done. An empty failure means success;
// any other text is passed on as the error, which the opener reports as "Failed to open URL: no
// browser".
class FakeLauncher final : public UriLauncher {
 public:
  void launch(std::string uri, std::function<void(Result<void>)> done) override {
    launched.push_back(uri);
    done(failure.empty() ? Result<void>() : Result<void>(fail(failure)));
  }
  std::vector<std::string> launched;
  std::string failure;
};

class RoutingTest : public ::testing::Test {
 protected:
  // The handler records every name it is offered but takes only "load_credentials". Returning
  // false for the rest is what leads the router to answer "Command {name} not found".
  void SetUp() override {
    context = std::move(*build_app_context());
    builder.plugin(url_opener()).invoke_handler([this](PageCommand& command) {
      handled.push_back(command.name);
      if (command.name != "load_credentials") return false;
      command.answer.resolve_json(R"({"credentials":null,"source":null})");
      return true;
    });
  }

  // Routes one command through a fresh Router over the fixture's context, facilities and handler.
  // The default origin is the "main" window showing the application's own page. Its answer is
  // caught in outcome, and value_or gives an empty outcome, so an unanswered command fails the
  // expectation instead of throwing.
  CommandOutcome call(std::string name, json::Value args, CallOrigin origin = {"main", true}) {
    std::optional<CommandOutcome> outcome;
    {
      PageCommand command{name, std::move(args),
                          CommandAnswer(name, [&](CommandOutcome o) { outcome = std::move(o); })};
      Router router{context, builder.facilities(), builder.handler()};
      route_page_command(router, command, origin, window, launcher);
    }
    EXPECT_TRUE(outcome.has_value()) << name << " was left unanswered";
    return outcome.value_or(CommandOutcome{});
  }

  AppContext context;
  AppBuilder builder;
  FakeWindow window;
  FakeLauncher launcher;
  std::vector<std::string> handled;
};

TEST_F(RoutingTest, ApplicationNamesGoToTheHandlerWithoutAGrant) {
  CommandOutcome loaded = call("load_credentials", json::Value{{"unknown", 1}});
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.json, R"({"credentials":null,"source":null})");
  EXPECT_EQ(handled, std::vector<std::string>{"load_credentials"});
}

// Names are matched exactly as sent, with no trimming or case folding. " load_credentials" fails
// with "Command  load_credentials not found", keeping its space, and the empty name gives "Command
// not found".
TEST_F(RoutingTest, NamesTheHandlerDoesNotTakeAreNotFoundAsSent) {
  for (std::string name :
       {"Load_credentials", " load_credentials", "load_credentials ", "load_credentials_x", ""}) {
    CommandOutcome outcome = call(name, json::Value::object());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Command " + name + " not found");
  }
}

// The handler's list stays empty even for a plugin command that is refused, such as the ungranted
// set_title.
TEST_F(RoutingTest, PluginNamesNeverReachTheHandler) {
  call("plugin:opener|open_url", json::Value{{"url", "https://x.test"}});
  call("plugin:window|set_title", json::Value{{"title", "x"}});
  EXPECT_TRUE(handled.empty());
}

// Answers come back as JSON text, so a string result arrives quoted. set_title is refused before
// the window is touched, which leaves the fake's title unchanged.
TEST_F(RoutingTest, GrantedCoreQueriesAnswerAndUngrantedCommandsAreRefused) {
  EXPECT_EQ(call("plugin:app|version", json::Value::object()).json, R"("0.1.0")");
  EXPECT_EQ(call("plugin:window|title", json::Value::object()).json, R"("Tallowfen Agent")");
  CommandOutcome set_title = call("plugin:window|set_title", json::Value{{"title", "x"}});
  EXPECT_FALSE(set_title.ok);
  EXPECT_TRUE(set_title.error.starts_with("plugin:window|set_title not allowed"));
  EXPECT_EQ(window.title_, "Tallowfen Agent");
}

// Only the https URL inside the scope reaches the launcher. A file URL and a URL with a space are
// both refused with kUrlNotAllowed, and a missing url key fails on its arguments first. The mailto
// URL is allowed but fails in the launcher.
TEST_F(RoutingTest, OpenerLaunchesUrlsInsideItsScopeOnly) {
  CommandOutcome opened = call("plugin:opener|open_url", json::Value{{"url", "https://x.test/a"}});
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.json, "null");
  CommandOutcome refused =
      call("plugin:opener|open_url", json::Value{{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, kUrlNotAllowed);
  CommandOutcome spaced = call("plugin:opener|open_url", json::Value{{"url", "https://x y"}});
  EXPECT_EQ(spaced.error, kUrlNotAllowed);
  CommandOutcome no_url = call("plugin:opener|open_url", json::Value::object());
  EXPECT_EQ(no_url.error,
            "invalid args `url` for command `plugin:opener|open_url`: command "
            "plugin:opener|open_url missing required key url");
  EXPECT_EQ(launcher.launched, std::vector<std::string>{"https://x.test/a"});

  launcher.failure = "no browser";
  CommandOutcome failed = call("plugin:opener|open_url", json::Value{{"url", "mailto:a@b.test"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "Failed to open URL: no browser");
}

// The added grant lets the call through the grant check, and the opener facility then reports that
// it has no such command.
TEST_F(RoutingTest, GrantedNamesWithoutSuchACommandAreNotFound) {
  // A granted name whose facility lacks the command (the grants and the code disagree).
  context.grants.push_back(CommandGrant{"plugin:opener|reveal", {"main"}, true, {}, {}});
  CommandOutcome outcome = call("plugin:opener|reveal", json::Value::object());
  EXPECT_EQ(outcome.error, "Command plugin:opener|reveal not found");
}

// A page from outside the application is refused both handler names and plugin names. Neither the
// handler nor the launcher is ever reached.
TEST_F(RoutingTest, PagesFromOutsideTheApplicationReachNothing) {
  CallOrigin remote{"main", false};
  CommandOutcome load = call("load_credentials", json::Value::object(), remote);
  EXPECT_FALSE(load.ok);
  EXPECT_EQ(load.error,
            "Command load_credentials not allowed for pages from outside the application");
  EXPECT_FALSE(call("plugin:opener|open_url", json::Value{{"url", "https://x"}}, remote).ok);
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(launcher.launched.empty());
}

// Clicked links use the opener's scope and never reach the handler. Of the three links, the one
// with a space and the one from a remote origin are dropped, and only the docs URL is launched.
TEST_F(RoutingTest, ClickedLinksGoToTheOpenerUnderItsScope) {
  Router router{context, builder.facilities(), builder.handler()};
  CallOrigin own_page{"main", true};
  open_link_with_opener(router, own_page, window, launcher, "https://example.test/docs");
  open_link_with_opener(router, own_page, window, launcher, "https://example.test/a b");
  open_link_with_opener(router, CallOrigin{"main", false}, window, launcher, "https://x.test/");
  EXPECT_EQ(launcher.launched, std::vector<std::string>{"https://example.test/docs"});
  EXPECT_TRUE(handled.empty());
}

}  // namespace
}  // namespace tallowfen::shell
