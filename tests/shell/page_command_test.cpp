// Reading a page call's arguments, with the shell's exact argument errors, and settling a call
// exactly once from any thread.
#include "shell/page_command.h"

#include <gtest/gtest.h>

#include <thread>

namespace tallowfen::shell {
namespace {

// Collects each outcome an answer delivers, in order.
struct Recorded {
  std::vector<CommandOutcome> outcomes;
};

// The callback captures `recorded` by reference, so it must outlive every answer made here. The
// answer is given the command's name, which shows up in its texts.
PageCommand command(std::string name, CommandPayload payload, Recorded& recorded) {
  return PageCommand{name, std::move(payload), CommandAnswer(name, [&recorded](CommandOutcome o) {
                       recorded.outcomes.push_back(std::move(o));
                     })};
}

// A missing key, a key differing only in case, an array payload and a null payload all give
// "missing required key". A wrong type names the JSON kind (integer, null, map), and a bytes
// payload has its own text.
TEST(PageCommandTest, ArgumentErrorsHaveTheShellsTexts) {
  Recorded r;
  struct Case {
    CommandPayload payload;
    std::string error;
  } cases[] = {
      {json::Value::object(),
       "invalid args `apiBase` for command `send_test_session`: command send_test_session "
       "missing required key apiBase"},
      {json::Value{{"apibase", "x"}},
       "invalid args `apiBase` for command `send_test_session`: command send_test_session "
       "missing required key apiBase"},
      {json::Value::array({"x"}),
       "invalid args `apiBase` for command `send_test_session`: command send_test_session "
       "missing required key apiBase"},
      {json::Value(),
       "invalid args `apiBase` for command `send_test_session`: command send_test_session "
       "missing required key apiBase"},
      {json::Value{{"apiBase", 5}},
       "invalid args `apiBase` for command `send_test_session`: invalid type: integer, expected "
       "a string"},
      {json::Value{{"apiBase", nullptr}},
       "invalid args `apiBase` for command `send_test_session`: invalid type: null, expected a "
       "string"},
      {json::Value{{"apiBase", json::Value::object()}},
       "invalid args `apiBase` for command `send_test_session`: invalid type: map, expected a "
       "string"},
      {Bytes{1, 2, 3},
       "invalid args `apiBase` for command `send_test_session`: command send_test_session "
       "expected a value for key apiBase but the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    PageCommand cmd = command("send_test_session", c.payload, r);
    auto value = string_argument(cmd, "apiBase");
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error(), c.error);
  }
  PageCommand good = command("send_test_session", json::Value{{"apiBase", "https://h"}}, r);
  EXPECT_EQ(*string_argument(good, "apiBase"), "https://h");
  // The value of a key is handed over as it is, null included.
  PageCommand null_value = command("save_credentials", json::Value{{"credentials", nullptr}}, r);
  // command_argument hands back null as a value, while string_argument refuses it.
  EXPECT_TRUE(command_argument(null_value, "credentials")->is_null());
  // A type error never quotes the content the page sent.
  PageCommand secret = command("c", json::Value{{"k", 12345678}}, r);
  EXPECT_EQ(string_argument(secret, "k").error().find("12345678"), std::string::npos);
}

// A copy shares the original's settlement: the copy's resolve wins, the later reject is ignored,
// and only one outcome is delivered.
TEST(PageCommandTest, AnswerSettlesOnceAndAnUnsettledCallIsRejected) {
  Recorded r;
  {
    PageCommand cmd = command("load_credentials", json::Value::object(), r);
    CommandAnswer copy = cmd.answer;
    copy.resolve(json::Value{{"source", nullptr}});
    cmd.answer.reject("too late");
    EXPECT_TRUE(cmd.answer.settled());
  }
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_TRUE(r.outcomes[0].ok);
  EXPECT_EQ(r.outcomes[0].json, R"({"source":null})");

  { PageCommand forgotten = command("send_test_session", json::Value::object(), r); }
  ASSERT_EQ(r.outcomes.size(), 2u);
  EXPECT_FALSE(r.outcomes[1].ok);
  EXPECT_EQ(r.outcomes[1].error, "Command send_test_session ended without an answer");

  {
    PageCommand cmd = command("clear_credentials", json::Value::object(), r);
    // resolve_json passes its text through as the answer.
    cmd.answer.resolve_json("null");
  }
  EXPECT_EQ(r.outcomes[2].json, "null");
}

// Eight copies race to reject, and exactly one delivery happens. The block ends before the count
// is read, so all copies are gone and no extra "without an answer" rejection is counted either.
TEST(PageCommandTest, ManyThreadsRacingToSettleDeliverOnce) {
  std::atomic<int> delivered{0};
  {
    CommandAnswer answer("c", [&](CommandOutcome) { ++delivered; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([answer, i] { answer.reject(std::to_string(i)); });
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
}  // namespace tallowfen::shell
