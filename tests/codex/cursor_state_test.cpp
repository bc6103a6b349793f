/*
 * Checks the Codex ingest state, which holds a version number and maps each session id to a cursor
 * made of a rollout path and a byte offset. The tests cover where the state file lives, the exact
 * pretty text a state renders to, which JSON texts the parser accepts, and how load and save
 * behave when the file is missing, unreadable or unwritable. Rendering lists sessions by key, and
 * parsing the rendered text must give back an equal state. Load gives the default state for any
 * file it cannot read, while save reports the failing step in its error text.
 */
#include "codex/cursor_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "codex_fixture.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

using ::testing::HasSubstr;

// Only CodexFixture's setup is needed: HOME and XDG_DATA_HOME point into a fresh temporary folder
// for each test.
class CursorStateTest : public testing::CodexFixture {};

TEST_F(CursorStateTest, PathIsInTheAgentDataFolder) {
  auto path = codex_state_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, state_file());
}

TEST_F(CursorStateTest, PrettyFormInDeclaredOrderWithoutFinalLineEnd) {
  CodexIngestState state;
  // A default state renders with version 0 and an empty sessions object written as {}.
  EXPECT_EQ(render_codex_state(state), "{\n  \"version\": 0,\n  \"sessions\": {}\n}");

  state.version = 3;
  // The largest 64-bit offset and a path with backslashes, quotes and non-ASCII bytes check two
  // things. Offsets are written unsigned and in full, and only JSON escapes are added, with the
  // non-ASCII bytes passed through.
  state.sessions["b"] = {"C:\\Users\\J\xC3\xB6rg\\r \"1\".jsonl", 18446744073709551615u};
  state.sessions["a"] = {"sessions/a.jsonl", 0};
  EXPECT_EQ(render_codex_state(state),
            "{\n"
            "  \"version\": 3,\n"
            "  \"sessions\": {\n"
            "    \"a\": {\n"
            "      \"rollout_path\": \"sessions/a.jsonl\",\n"
            "      \"offset\": 0\n"
            "    },\n"
            "    \"b\": {\n"
            "      \"rollout_path\": \"C:\\\\Users\\\\J\xC3\xB6rg\\\\r \\\"1\\\".jsonl\",\n"
            "      \"offset\": 18446744073709551615\n"
            "    }\n"
            "  }\n"
            "}");
  // The round trip must keep every field, including the maximal offset.
  auto back = parse_codex_state(render_codex_state(state));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, state);
}

TEST_F(CursorStateTest, ReadingRules) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
  };
  // The accepted rows show that the reader tolerates unknown keys, an array form and duplicate
  // session keys. The rejected rows show that a single bad member, even one cursor among good
  // ones, fails the whole parse.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"surrounding white space", " \r\n\t{}\n ", true},
      {"extra keys", R"({"x":1,"sessions":{"a":{"rollout_path":"p","offset":1,"y":[]}}})", true},
      {"array form", R"([2,{"a":["p",5]}])", true},
      {"repeated session keeps the later",
       R"({"sessions":{"a":{"rollout_path":"p","offset":1},"a":{"rollout_path":"q","offset":2}}})",
       true},
      {"empty text", "", false},
      {"cut in the middle", R"({"version":1,"sessions":{"a":{"rollout_pa)", false},
      {"not an object", "[]", false},
      {"trailing text", "{} x", false},
      {"version null", R"({"version":null})", false},
      {"version negative", R"({"version":-1})", false},
      {"version too large", R"({"version":4294967296})", false},
      {"version text", R"({"version":"1"})", false},
      {"version twice", R"({"version":1,"version":1})", false},
      {"sessions null", R"({"sessions":null})", false},
      {"sessions an array", R"({"sessions":[]})", false},
      {"cursor without offset", R"({"sessions":{"a":{"rollout_path":"p"}}})", false},
      {"cursor without path", R"({"sessions":{"a":{"offset":1}}})", false},
      {"offset negative", R"({"sessions":{"a":{"rollout_path":"p","offset":-1}}})", false},
      {"offset fractional", R"({"sessions":{"a":{"rollout_path":"p","offset":1.5}}})", false},
      {"offset too large",
       R"({"sessions":{"a":{"rollout_path":"p","offset":18446744073709551616}}})", false},
      {"offset null", R"({"sessions":{"a":{"rollout_path":"p","offset":null}}})", false},
      {"offset twice", R"({"sessions":{"a":{"rollout_path":"p","offset":1,"offset":1}}})", false},
      {"path a number", R"({"sessions":{"a":{"rollout_path":1,"offset":1}}})", false},
      {"one bad cursor among good ones",
       R"({"sessions":{"a":{"rollout_path":"p","offset":1},"b":{"rollout_path":"p"}}})", false},
  };
  for (const auto& c : cases) {
    auto state = parse_codex_state(c.text);
    // On failure, the parse error is printed beside the case name.
    EXPECT_EQ(state.ok(), c.accepted) << c.name << (state ? "" : ": " + state.error());
  }
  // cases[4] and cases[3] are the repeated-session and array-form rows. These indexes must follow
  // them if the table is reordered.
  auto later = parse_codex_state(cases[4].text);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->sessions.at("a"), (CodexSessionCursor{"q", 2}));
  auto array_form = parse_codex_state(cases[3].text);
  ASSERT_TRUE(array_form);
  // In the array form, the first element is the version and the second maps session ids to [path,
  // offset] pairs.
  EXPECT_EQ(array_form->version, 2u);
  EXPECT_EQ(array_form->sessions.at("a"), (CodexSessionCursor{"p", 5}));
}

TEST_F(CursorStateTest, NoFileGivesTheDefaultAndTheFirstSaveCreatesTheFolders) {
  // With no file present, load returns the default state rather than an error.
  EXPECT_EQ(load_codex_state(), CodexIngestState{});
  CodexIngestState state;
  state.sessions["s"] = {"r.jsonl", 42};
  ASSERT_TRUE(save_codex_state(state));
  EXPECT_EQ(load_codex_state(), state);

  struct stat info {};
  ASSERT_EQ(::stat(state_file().c_str(), &info), 0);
  // The state file must be readable and writable by its owner only, and its folder owner-only, as
  // read from the permission bits that stat reports.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(state_file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Nothing but the state file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(CursorStateTest, VersionIsKeptAndExtraKeysAreDropped) {
  std::filesystem::create_directories(state_file().parent_path());
  testing::write_bytes(
      state_file(),
      R"({"version":3,"extra":true,"sessions":{"a":{"offset":7,"rollout_path":"p","more":1}}})");
  // The file lists offset before rollout_path and carries unknown keys at both levels. A load then
  // save writes the fields in declared order, drops the extra keys and keeps version 3.
  const CodexIngestState state = load_codex_state();
  EXPECT_EQ(state.version, 3u);
  ASSERT_TRUE(save_codex_state(state));
  EXPECT_EQ(
      read_text_file(state_file()).value(),
      "{\n  \"version\": 3,\n  \"sessions\": {\n    \"a\": {\n      \"rollout_path\": \"p\",\n"
      "      \"offset\": 7\n    }\n  }\n}");
}

TEST_F(CursorStateTest, UnreadableFilesGiveTheDefault) {
  std::filesystem::create_directories(state_file().parent_path());
  // An empty file, a cut-off file and a file whose only session is malformed all load as the
  // default state.
  for (std::string_view bytes : {std::string_view(""), std::string_view("{\"version\":1,\"sess"),
                                 std::string_view("{\"sessions\":{\"\xFF\":{}}}")}) {
    testing::write_bytes(state_file(), bytes);
    EXPECT_EQ(load_codex_state(), CodexIngestState{});
  }
}

TEST_F(CursorStateTest, SaveErrorsNameTheStep) {
  // The data folder is a file: the state folder cannot be made.
  testing::write_bytes(data_home(), "not a folder");
  // Save returns its failure as an error whose text starts with the step that failed.
  auto saved = save_codex_state({});
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), ::testing::StartsWith("Failed to create state directory: "));
  std::filesystem::remove(data_home());

  // The state path is a folder: the rename over it fails and the folder stays.
  std::filesystem::create_directories(state_file() / "inside");
  // The error names the write step, and the non-empty folder stays in place, so a failed save
  // leaves the state path as it was.
  saved = save_codex_state({});
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), ::testing::StartsWith("Failed to write state: "));
  EXPECT_TRUE(std::filesystem::is_directory(state_file() / "inside"));
}

}  // namespace
}  // namespace tallowfen
