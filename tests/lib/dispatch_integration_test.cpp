// dispatch_command with the program's real bodies: the credential store (its fallback file, as
// no Secret Service answers here) and a test command against the stand-in server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "lib/dispatch_command.h"
#include "server/standin.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

using shell::CommandAnswer;
using shell::CommandOutcome;
using shell::PageCommand;
using testing::ScopedEnv;
using testing::TempDir;

// The fixture points HOME and XDG_DATA_HOME into a temporary directory and the session bus at a
// socket path inside it that nothing creates. The credential commands therefore use their fallback
// file under the temporary data directory.
class DispatchIntegrationTest : public ::testing::Test {
 protected:
  // Dispatches one call through the real bodies and waits (bounded) for its answer.
  CommandOutcome call(std::string name, json::Value args) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<CommandOutcome> outcome;
    // The answer callback runs on whichever thread settles the command, so the outcome is stored
    // under the mutex and the waiting test thread is woken.
    PageCommand command{name, std::move(args), CommandAnswer(name, [&](CommandOutcome o) {
                          std::lock_guard lock(m);
                          outcome = std::move(o);
                          cv.notify_all();
                        })};
    EXPECT_TRUE(dispatch_command(command)) << name;
    std::unique_lock lock(m);
    // If no answer ever arrives, the wait gives up after 30 seconds. The check below then names
    // the command and an empty outcome is returned instead of hanging.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return outcome.has_value(); });
    EXPECT_TRUE(outcome.has_value()) << name << " was not answered";
    return outcome.value_or(CommandOutcome{});
  }
  // This is where the credential store writes its fallback file, given the XDG_DATA_HOME override
  // below.
  std::filesystem::path fallback_file() const {
    return dir / "data" / "tallowfen" / "agent" / "agent-credentials.json";
  }

  // Members are built in declaration order and destroyed in reverse. The temporary directory
  // therefore exists before the environment overrides that name paths inside it, and it outlives
  // them.
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()};
};

TEST_F(DispatchIntegrationTest, CredentialCommandsRoundTripThroughTheFallbackFile) {
  ::testing::internal::CaptureStderr();
  // With nothing stored, load answers null for both credentials and source rather than failing.
  EXPECT_EQ(call("load_credentials", json::Value::object()).json,
            R"({"credentials":null,"source":null})");
  json::Value record = {{"apiKey", "tfk_integration_key"},
                        {"orgId", "org_1"},
                        {"orgName", "Org One"},
                        {"storedAt", "2025-01-02T03:04:05.000Z"}};
  CommandOutcome saved = call("save_credentials", json::Value{{"credentials", record}});
  EXPECT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.json, R"({"location":"fallback"})");
  EXPECT_TRUE(std::filesystem::exists(fallback_file()));
  EXPECT_EQ(call("load_credentials", json::Value::object()).json,
            R"({"credentials":{"apiKey":"tfk_integration_key","orgId":"org_1","orgName":"Org One",)"
            R"("storedAt":"2025-01-02T03:04:05.000Z"},"source":"fallback"})");
  // Clearing answers JSON null and deletes the fallback file. The second clear shows that clearing
  // with nothing stored still answers null.
  EXPECT_EQ(call("clear_credentials", json::Value::object()).json, "null");
  EXPECT_FALSE(std::filesystem::exists(fallback_file()));
  EXPECT_EQ(call("clear_credentials", json::Value::object()).json, "null");
  std::string diagnostics = ::testing::internal::GetCapturedStderr();
  // Standard error was captured across load, save, load and clear, so this checks that the API key
  // appears in no diagnostic line.
  EXPECT_EQ(diagnostics.find("tfk_integration_key"), std::string::npos);
}

TEST_F(DispatchIntegrationTest, TestSessionWithoutCredentialsIsRefusedAndWithThemReachesTheServer) {
  standin::StandinServer server;
  ASSERT_TRUE(server.start().ok());
  // Without stored credentials the test session is refused before any request is made, so the
  // server records none.
  CommandOutcome refused = call("send_test_session", json::Value{{"apiBase", server.base_url()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "No credentials stored. Please connect first.");
  EXPECT_TRUE(server.requests().empty());

  ::testing::internal::CaptureStderr();
  json::Value record = {{"apiKey", "tfk_integration_key"},
                        {"orgId", "org_1"},
                        {"storedAt", "2025-01-02T03:04:05.000Z"}};
  ASSERT_TRUE(call("save_credentials", json::Value{{"credentials", record}}).ok);
  CommandOutcome sent = call("send_test_session", json::Value{{"apiBase", server.base_url()}});
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sent.ok) << sent.error;
  // The answer is the body's text encoded as a JSON string, hence the leading quote.
  EXPECT_TRUE(sent.json.starts_with("\"✓ Sent test session ")) << sent.json;
  auto posts = server.requests("/api/sessions/ingest");
  ASSERT_EQ(posts.size(), 1u);
  // The saved API key is sent as a bearer token on the single ingest request.
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tfk_integration_key");
}

}  // namespace
}  // namespace tallowfen
