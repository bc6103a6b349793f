// The dispatcher over recording bodies: which names it takes, how it reads each argument (with
// the shell's exact errors), where each body runs, and the answers' final JSON.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/dispatch_command.h"

namespace tallowfen {
namespace {

using shell::CommandAnswer;
using shell::CommandOutcome;
using shell::PageCommand;

// Collects outcomes from any thread and lets the test wait for them.
class Outcomes {
 public:
  // The returned callback may be called from any thread. It appends under the mutex and wakes
  // anyone blocked in wait_for.
  CommandAnswer::Deliver deliver() {
    return [this](CommandOutcome o) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(o));
      changed_.notify_all();
    };
  }
  // Waits up to 10 seconds for at least count outcomes and returns a copy of everything collected
  // so far. On timeout that may be fewer than count, so callers check the size.
  std::vector<CommandOutcome> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return outcomes_.size() >= count; });
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CommandOutcome> outcomes_;
};

// The unset optional field is left out of the JSON that load answers, as the expected text in the
// load test shows.
StoredCredentials sample_credentials() {
  return StoredCredentials{"tf_live_key", "https://api.example.test", "org_1", std::nullopt,
                           "2025-01-02T03:04:05.000Z"};
}

class DispatchTest : public ::testing::Test {
 protected:
  // Each body records its calls in fixture fields so tests can check what ran. Save and clear fail
  // with the given text whenever save_error or clear_error is non-empty.
  void SetUp() override {
    bodies.load_credentials = [this] {
      ++loads;
      return LoadCredentialsResult{sample_credentials(), CredentialLocation::kSecure};
    };
    bodies.save_credentials = [this](const StoredCredentials& c) -> Result<CredentialLocation> {
      saved.push_back(c);
      if (!save_error.empty()) return fail(save_error);
      return CredentialLocation::kFallback;
    };
    bodies.clear_credentials = [this]() -> Result<void> {
      ++clears;
      if (!clear_error.empty()) return fail(clear_error);
      return {};
    };
    // Builds one recording body per test command. An apiBase of "fail" makes the body return the
    // missing-credentials error; any other value returns a check mark followed by the command
    // name.
    auto test_body = [this](std::string name) {
      return [this, name](std::string_view base) -> Result<std::string> {
        // These bodies run on spawned threads while the test thread later reads test_calls and
        // body_threads, so both are written under the fixture mutex.
        std::lock_guard lock(mutex);
        test_calls.push_back(name + " " + std::string(base));
        body_threads.push_back(std::this_thread::get_id());
        if (base == "fail") return fail("No credentials stored. Please connect first.");
        return "✓ " + name;
      };
    };
    bodies.send_test_session = test_body("send_test_session");
    bodies.test_ingest_codex = test_body("test_ingest_codex");
    bodies.test_ingest_claude = test_body("test_ingest_claude");
    // Each work item runs on its own detached thread, so task-run bodies really run apart from the
    // test thread and from each other.
    bodies.spawn = [](std::function<void()> work) -> Result<void> {
      std::thread(std::move(work)).detach();
      return {};
    };
  }

  // Dispatches one call; the returned flag says whether the dispatcher took it.
  bool dispatch(std::string name, shell::CommandPayload payload) {
    PageCommand command{name, std::move(payload), CommandAnswer(name, outcomes.deliver())};
    bool taken = dispatch_command_with(bodies, command);
    // True only when the dispatcher took the command but left it for a task to answer. Tests of
    // commands answered inline expect false here.
    taken_but_unanswered = taken && !command.answer.settled();
    if (!taken) {
      EXPECT_FALSE(command.answer.settled()) << "a refused call must not be answered";
    }
    return taken;
  }
  // Expects exactly one outcome. If none arrived, it returns an empty outcome so the following
  // checks fail instead of the indexing going out of range.
  CommandOutcome only_outcome() {
    auto all = outcomes.wait_for(1);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? CommandOutcome{} : all.back();
  }

  CommandBodies bodies;
  Outcomes outcomes;
  // These count how many times the load and clear bodies were called.
  int loads = 0, clears = 0;
  std::vector<StoredCredentials> saved;
  std::string save_error;
  std::string clear_error;
  // This guards test_calls and body_threads, which the test bodies write from spawned threads.
  std::mutex mutex;
  std::vector<std::string> test_calls;
  std::vector<std::thread::id> body_threads;
  // Each dispatch call sets this afresh.
  bool taken_but_unanswered = false;
};

// Names are matched exactly and case-sensitively. Case changes, leading or trailing spaces, a
// missing or extra character, a bare prefix, the empty name and a plugin-style name are all
// refused.
TEST_F(DispatchTest, TakesExactlyTheSixNames) {
  const std::vector<std::string> taken = {"load_credentials",  "save_credentials",
                                          "clear_credentials", "send_test_session",
                                          "test_ingest_codex", "test_ingest_claude"};
  const std::vector<std::string> refused = {
      "Load_credentials",      "LOAD_CREDENTIALS",  " load_credentials", "load_credentials ",
      "load_credential",       "load_credentials_", "test_ingest",       "",
      "plugin:opener|open_url"};
  for (const std::string& name : taken) EXPECT_TRUE(dispatch(name, json::Value::object())) << name;
  for (const std::string& name : refused) {
    EXPECT_FALSE(dispatch(name, json::Value::object())) << "[" << name << "]";
  }
  // Every call gets settled: inline, by its task, or (when refused) as its answer is dropped.
  // The test commands' tasks record into this fixture, so none may outlive it.
  EXPECT_EQ(outcomes.wait_for(taken.size() + refused.size()).size(), taken.size() + refused.size());
}

// Load ignores its payload entirely. An empty object, an object with extra keys, a null value and
// a bytes payload all get the same answer, with the body called once per dispatch, four times in
// all.
TEST_F(DispatchTest, LoadAnswersTheResultWhateverTheArguments) {
  for (shell::CommandPayload payload :
       {shell::CommandPayload(json::Value::object()), shell::CommandPayload(json::Value{{"x", 1}}),
        shell::CommandPayload(json::Value()), shell::CommandPayload(shell::Bytes{1})}) {
    Outcomes local;
    PageCommand command{"load_credentials", payload,
                        CommandAnswer("load_credentials", local.deliver())};
    ASSERT_TRUE(dispatch_command_with(bodies, command));
    // Being settled as soon as dispatch returns shows that load is answered on the calling thread.
    ASSERT_TRUE(command.answer.settled()) << "answered inline";
    auto outcome = local.wait_for(1).at(0);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.json,
              R"({"credentials":{"apiKey":"tf_live_key","apiBase":"https://api.example.test",)"
              R"("orgId":"org_1","storedAt":"2025-01-02T03:04:05.000Z"},"source":"secure"})");
  }
  EXPECT_EQ(loads, 4);
}

// Unknown keys, both inside the record and beside it, are ignored. The decoded record equals
// sample_credentials, with the field the record omits left empty.
TEST_F(DispatchTest, SaveReadsTheCredentialsRecordAndAnswersTheLocation) {
  json::Value record = {{"apiKey", "tf_live_key"},
                        {"apiBase", "https://api.example.test"},
                        {"orgId", "org_1"},
                        {"storedAt", "2025-01-02T03:04:05.000Z"},
                        {"extra", true}};
  dispatch("save_credentials", json::Value{{"credentials", record}, {"ignored", 1}});
  EXPECT_FALSE(taken_but_unanswered) << "answered inline";
  CommandOutcome outcome = only_outcome();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.json, R"({"location":"fallback"})");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], sample_credentials());
}

// Each malformed payload is answered with an error naming the argument and the command, and the
// save body never runs.
TEST_F(DispatchTest, SaveArgumentErrorsStoreNothing) {
  struct Case {
    shell::CommandPayload payload;
    std::string error;
  } cases[] = {
      {json::Value::object(),
       "invalid args `credentials` for command `save_credentials`: command save_credentials "
       "missing required key credentials"},
      {shell::Bytes{123, 125},
       "invalid args `credentials` for command `save_credentials`: command save_credentials "
       "expected a value for key credentials but the IPC call used a bytes payload"},
      {json::Value{{"credentials", "tf_live_key"}},
       "invalid args `credentials` for command `save_credentials`: invalid type: string, "
       "expected struct StoredCredentials"},
      {json::Value{{"credentials", {{"apiKey", "tf_live_key"}, {"storedAt", "t"}}}},
       "invalid args `credentials` for command `save_credentials`: missing field `orgId`"},
      {json::Value{{"credentials", {{"apiKey", 7}, {"orgId", "o"}, {"storedAt", "t"}}}},
       "invalid args `credentials` for command `save_credentials`: invalid type: integer, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    Outcomes local;
    PageCommand command{"save_credentials", c.payload,
                        CommandAnswer("save_credentials", local.deliver())};
    ASSERT_TRUE(dispatch_command_with(bodies, command));
    auto outcome = local.wait_for(1).at(0);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
    // In the third case the key itself is the bad credentials value, so this shows the type error
    // names only the type and never echoes the value.
    EXPECT_EQ(outcome.error.find("tf_live_key"), std::string::npos) << "the key leaked";
  }
  EXPECT_TRUE(saved.empty());
}

// The body's error text is answered as it is, with no argument-error prefix added.
TEST_F(DispatchTest, SaveFailureAnswersTheBodysTextUnchanged) {
  save_error = "Failed to write fallback credentials file: Permission denied (os error 13)";
  dispatch("save_credentials",
           json::Value{{"credentials", {{"apiKey", "k"}, {"orgId", "o"}, {"storedAt", "t"}}}});
  CommandOutcome outcome = only_outcome();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, save_error);
}

// Clear ignores whatever arguments it gets and answers JSON null on success.
TEST_F(DispatchTest, ClearAnswersNull) {
  dispatch("clear_credentials", json::Value{{"anything", 1}});
  CommandOutcome outcome = only_outcome();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.json, "null");
  EXPECT_EQ(clears, 1);
}

TEST_F(DispatchTest, ClearFailureAnswersTheBodysTextUnchanged) {
  clear_error = "Failed to delete credentials from keyring: the default keyring is locked";
  dispatch("clear_credentials", json::Value::object());
  EXPECT_FALSE(taken_but_unanswered) << "answered inline";
  CommandOutcome outcome = only_outcome();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, clear_error);
}

// Each test command reads apiBase, passes it to its own body and answers the body's text as a JSON
// string. The recorded thread ids show that every body ran off the test thread.
TEST_F(DispatchTest, TestCommandsRunOnATaskAndAnswerTheBodysText) {
  for (std::string name : {"send_test_session", "test_ingest_codex", "test_ingest_claude"}) {
    Outcomes local;
    PageCommand command{name, json::Value{{"apiBase", "https://h.test"}},
                        CommandAnswer(name, local.deliver())};
    ASSERT_TRUE(dispatch_command_with(bodies, command));
    auto outcome = local.wait_for(1).at(0);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.json, "\"✓ " + name + "\"");
  }
  // All three outcomes were received, so every body has finished writing. The lock is still taken
  // because those writes came from other threads.
  std::lock_guard lock(mutex);
  EXPECT_EQ(test_calls, (std::vector<std::string>{"send_test_session https://h.test",
                                                  "test_ingest_codex https://h.test",
                                                  "test_ingest_claude https://h.test"}));
  for (std::thread::id id : body_threads) EXPECT_NE(id, std::this_thread::get_id());
}

// The first dispatch shows a body's failure text passing through. The cases show apiBase argument
// errors, for wrong value types and for a key that differs only in case, each answered before any
// body runs.
TEST_F(DispatchTest, TestCommandErrorsAreTheBodysTextOrTheArgumentError) {
  dispatch("test_ingest_claude", json::Value{{"apiBase", "fail"}});
  EXPECT_EQ(only_outcome().error, "No credentials stored. Please connect first.");

  struct Case {
    json::Value args;
    std::string error;
  } cases[] = {
      {json::Value{{"apiBase", 5}},
       "invalid args `apiBase` for command `send_test_session`: invalid type: integer, expected "
       "a string"},
      {json::Value{{"apiBase", nullptr}},
       "invalid args `apiBase` for command `send_test_session`: invalid type: null, expected a "
       "string"},
      {json::Value{{"apiBase", json::Value::object()}},
       "invalid args `apiBase` for command `send_test_session`: invalid type: map, expected a "
       "string"},
      {json::Value{{"apibase", "https://h"}},
       "invalid args `apiBase` for command `send_test_session`: command send_test_session "
       "missing required key apiBase"},
  };
  for (const Case& c : cases) {
    Outcomes local;
    PageCommand command{"send_test_session", c.args,
                        CommandAnswer("send_test_session", local.deliver())};
    ASSERT_TRUE(dispatch_command_with(bodies, command));
    EXPECT_EQ(local.wait_for(1).at(0).error, c.error);
  }
  std::lock_guard lock(mutex);
  // Only the first dispatch reached a body; none of the argument-error cases did.
  EXPECT_EQ(test_calls, std::vector<std::string>{"test_ingest_claude fail"}) << "no body ran";
}

// If the dispatcher ran test sessions one at a time, the first body's wait would time out after 10
// seconds and it would answer an error instead of its base.
TEST_F(DispatchTest, TwoQuickTestSessionsRunAtOnce) {
  // Each body waits until both have started: only concurrent tasks finish.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bodies.send_test_session = [&](std::string_view base) -> Result<std::string> {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; })) {
      return fail("ran one after the other");
    }
    return std::string(base);
  };
  dispatch("send_test_session", json::Value{{"apiBase", "one"}});
  dispatch("send_test_session", json::Value{{"apiBase", "two"}});
  auto all = outcomes.wait_for(2);
  ASSERT_EQ(all.size(), 2u);
  std::vector<std::string> answers{all[0].json, all[1].json};
  // The two tasks may answer in either order, so the answers are sorted before comparing.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"\"one\"", "\"two\""}));
}

// When spawn itself fails, the command is still answered, with spawn's error text unchanged.
TEST_F(DispatchTest, TaskThatCannotStartIsAnsweredWithTheReason) {
  bodies.spawn = [](std::function<void()>) -> Result<void> { return fail("no threads left"); };
  dispatch("test_ingest_codex", json::Value{{"apiBase", "https://h"}});
  EXPECT_EQ(only_outcome().error, "no threads left");
}

}  // namespace
}  // namespace tallowfen
