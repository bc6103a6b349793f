#include "claude/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_bytes;

TEST(ClaudeStateText, PrettyForm) {
  ClaudeIngestState state;
  EXPECT_EQ(render_claude_state(state), "{\n  \"version\": 0,\n  \"files\": {}\n}");
  state.version = 7;
  state.files["C:\\Users\\me\\.config/claude\\projects\\p\\a.jsonl"] = {42};
  state.files["/h/.claude/projects/p/\"q\".jsonl"] = {18446744073709551615u};
  EXPECT_EQ(render_claude_state(state),
            "{\n"
            "  \"version\": 7,\n"
            "  \"files\": {\n"
            "    \"/h/.claude/projects/p/\\\"q\\\".jsonl\": {\n"
            "      \"offset\": 18446744073709551615\n"
            "    },\n"
            "    \"C:\\\\Users\\\\me\\\\.config/claude\\\\projects\\\\p\\\\a.jsonl\": {\n"
            "      \"offset\": 42\n"
            "    }\n"
            "  }\n"
            "}");
  auto back = parse_claude_state(render_claude_state(state));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->version, 7u);
  EXPECT_EQ(back->files, state.files);
}

struct AcceptCase {
  const char* name;
  std::string text;
  std::uint32_t version;
  std::map<std::string, std::uint64_t> offsets;
};

class ClaudeStateAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(ClaudeStateAccepts, Reads) {
  auto state = parse_claude_state(GetParam().text);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->version, GetParam().version);
  std::map<std::string, std::uint64_t> offsets;
  for (const auto& [key, cursor] : state->files) offsets[key] = cursor.offset;
  EXPECT_EQ(offsets, GetParam().offsets);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClaudeStateAccepts,
    ::testing::Values(
        AcceptCase{"Empty", "{}", 0, {}},
        AcceptCase{"KeysInAnyOrder", R"({"files":{"a":{"offset":1}},"version":3})", 3, {{"a", 1}}},
        AcceptCase{"UnknownKeysIgnored",
                   R"({"extra":[1],"files":{"a":{"offset":2,"more":null}}})",
                   0,
                   {{"a", 2}}},
        AcceptCase{"SurroundingWhiteSpace", " \r\n\t{\"version\":4294967295} \n", 4294967295u, {}},
        AcceptCase{"ArrayForm", R"([1,{"a":[5]}])", 1, {{"a", 5}}},
        // A value replaced under a repeated key takes its own repeats with it: the map read
        // after it is not taken for one that repeats a transcript.
        AcceptCase{"RepeatsOfAReplacedValueAreItsOwn",
                   R"({"z":{"k":1,"k":2},"z":0,"files":{"a":{"offset":1}}})",
                   0,
                   {{"a", 1}}},
        AcceptCase{"LargestOffset",
                   R"({"files":{"a":{"offset":18446744073709551615}}})",
                   0,
                   {{"a", 18446744073709551615u}}}),
    [](const auto& info) { return std::string(info.param.name); });

class ClaudeStateRejects : public ::testing::TestWithParam<std::string> {};

TEST_P(ClaudeStateRejects, Rejects) {
  EXPECT_FALSE(parse_claude_state(GetParam()).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClaudeStateRejects,
    ::testing::Values(
        "", "{", "not json", R"({"files":{}} x)", R"({"files":{}}{})", R"({"files":{"a":{}}})",
        R"({"files":{"a":{"offset":null}}})", R"({"files":{"a":{"offset":-1}}})",
        R"({"files":{"a":{"offset":1.0}}})", R"({"files":{"a":{"offset":"1"}}})",
        R"({"files":{"a":{"offset":18446744073709551616}}})", R"({"files":{},"files":{}})",
        R"({"version":1,"version":1})", R"({"files":{"a":{"offset":1},"a":{"offset":2}}})",
        R"({"files":{"a":{"offset":1,"offset":2}}})", R"({"version":-1})",
        R"({"version":4294967296})", R"({"version":null})", R"({"files":null})", R"({"files":[]})",
        R"({"files":{"a":5}})", R"([1])", R"("state")", "\xEF\xBB\xBF{}"));

class ClaudeStateFile : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
  fs::path file_ = dir_ / "tallowfen/agent/claude-ingest-state.json";
};

TEST_F(ClaudeStateFile, PathIsInTheAgentDataFolder) {
  auto path = claude_state_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, file_);
}

TEST_F(ClaudeStateFile, MissingFileIsEmptyStateAndFirstSaveCreatesTheFolder) {
  auto state = load_claude_state();
  EXPECT_EQ(state.version, 0u);
  EXPECT_TRUE(state.files.empty());
  ASSERT_TRUE(save_claude_state(state).ok());
  auto text = read_text_file(file_);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"version\": 0,\n  \"files\": {}\n}");
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // transcript paths are the user's business
}

TEST_F(ClaudeStateFile, VersionSurvivesAndUnknownKeysGoAway) {
  fs::create_directories(file_.parent_path());
  write_bytes(file_, R"({"version":7,"extra":true,"files":{"/a.jsonl":{"offset":9}}})");
  auto state = load_claude_state();
  EXPECT_EQ(state.version, 7u);
  state.files["/b.jsonl"].offset = 3;
  ASSERT_TRUE(save_claude_state(state).ok());
  EXPECT_EQ(*read_text_file(file_),
            "{\n  \"version\": 7,\n  \"files\": {\n    \"/a.jsonl\": {\n      \"offset\": 9\n"
            "    },\n    \"/b.jsonl\": {\n      \"offset\": 3\n    }\n  }\n}");
}

TEST_F(ClaudeStateFile, UnreadableFilesLoadEmpty) {
  fs::create_directories(file_.parent_path());
  for (std::string_view bytes : {std::string_view(R"({"files":{"a":{"offset":-1}}})"),
                                 std::string_view("{\"files\":{\"\xFF\":{\"offset\":1}}}"),
                                 std::string_view(R"({"files":{"a":{"offset":1}})")}) {
    write_bytes(file_, bytes);
    EXPECT_TRUE(load_claude_state().files.empty()) << bytes;
  }
  fs::remove(file_);
  fs::create_directory(file_);  // a folder where the file should be
  EXPECT_TRUE(load_claude_state().files.empty());
}

TEST_F(ClaudeStateFile, SaveErrorsCarryTheirPrefix) {
  write_bytes(dir_ / "tallowfen", "a file where a folder should be");
  auto saved = save_claude_state({});
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("Failed to create state directory: ")) << saved.error();

  fs::remove(dir_ / "tallowfen");
  fs::create_directories(file_);  // the file's own name is taken by a non-empty folder
  write_bytes(file_ / "x", "x");
  saved = save_claude_state({});
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("Failed to write state: ")) << saved.error();
}

}  // namespace
}  // namespace tallowfen
