/*
 * Tests how a Codex rollout line is parsed, how a session description payload is checked, how
 * session metadata and project context are built from a catalog entry with an optional
 * description, and how the description is read from a rollout file's first line. A catalog entry
 * serves as the fallback for each field the description leaves out. The built metadata is rendered
 * the way the server receives it and compared as text.
 */
#include "codex/session_meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codex/rollout_line.h"
#include "codex_fixture.h"
#include "ingest/payload.h"

namespace tallowfen {
namespace {

using testing::session_meta_line;

// Every field holds a value no description in these tests uses, so the rendered text shows whether
// a field came from the catalog or from the description.
CatalogEntry catalog_entry() {
  CatalogEntry entry;
  entry.session_id = "abc";
  entry.rollout_path = "r.jsonl";
  entry.created_at = "catalog-created";
  entry.cwd_real = "/catalog/cwd";
  entry.git_branch = "catalog-branch";
  entry.session_source = "cli";
  return entry;
}

// The metadata and context as the server receives them.
std::string rendered(const CatalogEntry& entry, const std::optional<SessionMetaPayload>& meta) {
  // The payload is rendered with no events, and the text from the events key on is cut off. This
  // leaves only the metadata and project_context objects, with the closing brace of the whole
  // payload dropped.
  auto [metadata, context] = build_codex_session_metadata(entry, meta);
  std::string text = render_payload(IngestPayload{metadata, context, {}});
  return text.substr(0, text.find(",\"events\""));
}

TEST(CodexLine, ReadsTheThreeFieldsByTheRecordRules) {
  // An unknown top-level key and a CRLF line end are accepted. Inside the payload a repeated key
  // keeps its last value, and the keys come out sorted.
  auto line = parse_codex_line(
      "{\"type\":\"t\",\"timestamp\":\"ts\",\"x\":1,\"payload\":{\"b\":1,\"a\":2,\"a\":3}}\r\n");
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->timestamp, "ts");
  EXPECT_EQ(line->type, "t");
  EXPECT_EQ(json::write_compact(line->payload), R"({"a":3,"b":1})");

  auto no_payload = parse_codex_line(R"({"timestamp":"ts","type":"t"})");
  ASSERT_TRUE(no_payload);
  EXPECT_TRUE(no_payload->payload.is_null());

  // The array form gives timestamp, type and payload by position.
  auto array_form = parse_codex_line(R"(["ts","t",[1]])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(json::write_compact(array_form->payload), "[1]");

  // Rejected: a missing type, a timestamp that is null or not a string, a repeated top-level key,
  // text after the JSON, and blank or empty lines.
  for (std::string_view bad : {
           R"({"timestamp":"ts"})",
           R"({"timestamp":null,"type":"t"})",
           R"({"timestamp":1,"type":"t"})",
           R"({"timestamp":"ts","type":"t","type":"t"})",
           R"({"timestamp":"ts","type":"t","payload":1,"payload":2})",
           R"({"timestamp":"ts","type":"t"} x)",
           "\n",
           "",
       }) {
    EXPECT_FALSE(parse_codex_line(bad)) << bad;
  }
}

TEST(BuildCodexSessionMetadata, EveryFieldFromTheSessionDescription) {
  auto meta = parse_session_meta_payload(
      json::parse(
          R"({"timestamp":"meta-time","cwd":"/meta/cwd","cli_version":"0.9.1",)"
          R"("git":{"commit_hash":"c0ffee","branch":"feature","repository_url":"https://git.example/r"}})")
          .value());
  ASSERT_TRUE(meta) << meta.error();
  // The session id is the catalog's id with a codex_ prefix. Every other field shown here comes
  // from the description rather than the catalog.
  EXPECT_EQ(rendered(catalog_entry(), *meta),
            R"({"metadata":{"session_id":"codex_abc","captured_at":"meta-time","cli_name":"codex",)"
            R"("cli_version":"0.9.1","os":"linux"},"project_context":{"git_repo_url":)"
            R"("https://git.example/r","git_branch":"feature","git_commit_hash":"c0ffee",)"
            R"("working_directory":"/meta/cwd"})");
}

TEST(BuildCodexSessionMetadata, CatalogFallbacks) {
  const std::string from_catalog =
      R"({"metadata":{"session_id":"codex_abc","captured_at":"catalog-created","cli_name":"codex",)"
      R"("cli_version":"unknown","os":"linux"},"project_context":{"git_branch":"catalog-branch",)"
      R"("working_directory":"/catalog/cwd"})";
  // With no description, captured_at falls back to the catalog's created_at, and cli_version
  // becomes unknown.
  EXPECT_EQ(rendered(catalog_entry(), std::nullopt), from_catalog);
  // A description without those keys, with a null git, or a git without a branch.
  for (std::string_view payload : {R"({})", R"({"git":null})", R"({"git":{"commit_hash":null}})"}) {
    auto meta = parse_session_meta_payload(json::parse(payload).value());
    ASSERT_TRUE(meta) << payload;
    EXPECT_EQ(rendered(catalog_entry(), *meta), from_catalog) << payload;
  }
  // With neither cwd nor branch in the catalog and no description, project_context renders as an
  // empty object.
  CatalogEntry bare = catalog_entry();
  bare.cwd_real.reset();
  bare.git_branch.reset();
  EXPECT_EQ(rendered(bare, std::nullopt),
            R"({"metadata":{"session_id":"codex_abc","captured_at":"catalog-created",)"
            R"("cli_name":"codex","cli_version":"unknown","os":"linux"},"project_context":{})");
}

// A key present in the description overrides the catalog even when its text is empty, so presence
// alone decides.
TEST(BuildCodexSessionMetadata, EmptyTextsInTheDescriptionWin) {
  auto meta = parse_session_meta_payload(json::parse(R"({"cwd":"","git":{"branch":""}})").value());
  ASSERT_TRUE(meta);
  auto [metadata, context] = build_codex_session_metadata(catalog_entry(), *meta);
  EXPECT_EQ(context.working_directory, "");
  EXPECT_EQ(context.git_branch, "");
}

// One mistyped field fails the whole payload, and so does a payload that is not an object.
TEST(SessionMetaPayload, WrongTypeAnywhereRejectsTheWholeRecord) {
  for (std::string_view payload :
       {R"({"cwd":5})", R"({"git":"main"})", R"({"git":{"branch":1}})", R"(null)", R"("text")",
        R"(3)", R"(true)", R"({"timestamp":false})"}) {
    EXPECT_FALSE(parse_session_meta_payload(json::parse(payload).value())) << payload;
  }
}

class ReadSessionMetaTest : public testing::CodexFixture {};

TEST_F(ReadSessionMetaTest, OnlyAFirstSessionMetaLineCounts) {
  const json::Value payload = {{"cwd", "/w"}, {"cli_version", "1.2"}};
  const std::string meta = session_meta_line(payload);
  const std::string other = testing::message_line("t", "hi");
  struct Case {
    std::string name;
    std::string bytes;
    bool found;
  };
  std::string meta_crlf = meta;
  // The carriage return goes just before the final line feed.
  meta_crlf.insert(meta_crlf.size() - 1, "\r");
  // Each case that is not found yields an empty optional, not an error: a description on a later
  // line, a blank first line, a byte-order mark, a byte that is not UTF-8, a wrong payload type,
  // or a type spelled in other case.
  const Case cases[] = {
      {"first line", meta + other, true},
      {"crlf", meta_crlf, true},
      {"no line end", meta.substr(0, meta.size() - 1), true},
      {"second line", other + meta, false},
      {"empty file", "", false},
      {"blank first line", "\n" + meta, false},
      {"byte-order mark", "\xEF\xBB\xBF" + meta, false},
      {"not utf-8", meta.substr(0, 20) + "\xFF" + meta.substr(20), false},
      {"wrong payload", session_meta_line({{"cwd", 1}}), false},
      {"type in other case", testing::rollout_line("t", "Session_Meta", payload), false},
  };
  for (const auto& c : cases) {
    const auto path = write_rollout("r.jsonl", c.bytes);
    auto read = read_codex_session_meta(path);
    ASSERT_TRUE(read) << read.error();
    const auto& got = *read;
    EXPECT_EQ(got.has_value(), c.found) << c.name;
    if (got) {
      EXPECT_EQ(got->cwd, "/w") << c.name;
      EXPECT_EQ(got->cli_version, "1.2") << c.name;
    }
  }
  // A missing file is treated the same as a file without a description.
  auto missing = read_codex_session_meta(codex_home() / "missing.jsonl");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(ReadSessionMetaTest, ALongFirstLineIsReadWhole) {
  // A first line of about 100000 bytes must come back whole, not truncated.
  const std::string cwd(100000, 'w');
  const auto path = write_rollout("r.jsonl", session_meta_line({{"cwd", cwd}}));
  auto got = read_codex_session_meta(path);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->cwd, cwd);
}

}  // namespace
}  // namespace tallowfen
