#include "claude/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "claude/path_text.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_bytes;

class ClaudeDiscovery : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().string()};

  fs::path make_file(const fs::path& relative, std::string_view bytes = "{}\n") {
    fs::path path = home_.path() / relative;
    fs::create_directories(path.parent_path());
    write_bytes(path, bytes);
    return path;
  }
  std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.filename().string());
    return out;
  }
};

TEST_F(ClaudeDiscovery, DotClaudeWinsWhenItHasProjects) {
  fs::create_directories(home_ / ".claude/projects");
  make_file(".config/claude/projects/p/a.jsonl");
  auto root = find_claude_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, home_ / ".claude");
  EXPECT_TRUE(list_claude_transcripts(*root).empty());
}

TEST_F(ClaudeDiscovery, ProjectsMayBeAFile) {
  make_file(".claude/projects", "x");
  make_file(".config/claude/projects/p/a.jsonl");
  auto root = find_claude_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, home_ / ".claude");
  EXPECT_TRUE(list_claude_transcripts(*root).empty());
}

TEST_F(ClaudeDiscovery, ConfigClaudeIsTheSecondCandidate) {
  fs::create_directories(home_ / ".claude");  // no projects inside
  const fs::path transcript = make_file(".config/claude/projects/p/a.jsonl");
  auto root = find_claude_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(transcript_path_text(*root), home_.path().string() + "/.config/claude");
  auto listed = list_claude_transcripts(*root);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(transcript_path_text(listed[0]), transcript.string());
}

TEST_F(ClaudeDiscovery, NoRootWithoutProjects) {
  fs::create_directories(home_ / ".claude");
  fs::create_directories(home_ / ".config/claude");
  EXPECT_FALSE(find_claude_root());
}

TEST_F(ClaudeDiscovery, ListsNonEmptyJsonlFilesOfProjectFolders) {
  for (const char* name : {"a.jsonl", "x.tar.jsonl", "..jsonl", "a.JSONL", "a.json", ".jsonl",
                           "jsonl", "b.jsonl.bak"}) {
    make_file(fs::path(".claude/projects/p") / name);
  }
  make_file(".claude/projects/p/empty.jsonl", "");
  make_file(".claude/projects/loose.jsonl");       // directly in projects
  make_file(".claude/projects/p/sub/deep.jsonl");  // below a project folder
  make_file(".claude/projects/q/other.jsonl");
  fs::create_directory_symlink(home_ / ".claude/projects/q", home_ / ".claude/projects/link");

  auto listed = names(list_claude_transcripts(home_ / ".claude"));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"..jsonl", "a.jsonl", "other.jsonl", "other.jsonl",
                                              "x.tar.jsonl"}));
}

// A folder, a FIFO or a device named like a transcript would take a slot of the pass and fail
// (or wait) when read: only regular files are transcripts, links followed.
TEST_F(ClaudeDiscovery, OnlyRegularFilesAreTranscripts) {
  const fs::path p = home_ / ".claude/projects/p";
  make_file(".claude/projects/p/real.jsonl");
  fs::create_symlink(p / "real.jsonl", p / "linked.jsonl");
  ASSERT_EQ(::mkfifo((p / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", p / "zero.jsonl");
  fs::create_directory(p / "dir.jsonl");
  fs::create_symlink(p / "gone", p / "dangling.jsonl");  // no metadata: kept, then dropped

  auto listed = names(list_claude_transcripts(home_ / ".claude"));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"dangling.jsonl", "linked.jsonl", "real.jsonl"}));
  auto sorted = names(sort_transcripts_newest_first(list_claude_transcripts(home_ / ".claude")));
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"linked.jsonl", "real.jsonl"}));
}

TEST_F(ClaudeDiscovery, EmptyFileIsListedOnceWritten) {
  const fs::path path = make_file(".claude/projects/p/a.jsonl", "");
  EXPECT_TRUE(list_claude_transcripts(home_ / ".claude").empty());
  write_bytes(path, "{}\n");
  EXPECT_EQ(list_claude_transcripts(home_ / ".claude").size(), 1u);
}

TEST_F(ClaudeDiscovery, MissingProjectsListsNothing) {
  EXPECT_TRUE(list_claude_transcripts(home_ / "nowhere").empty());
}

TEST_F(ClaudeDiscovery, SortsNewestFirstKeepingTiesInGivenOrder) {
  const auto base = fs::file_time_type::clock::now();
  std::vector<fs::path> paths;
  const std::vector<std::pair<const char*, int>> files = {
      {"old", -100}, {"tie1", 0}, {"new", 50}, {"tie2", 0}, {"tie3", 0}};
  for (const auto& [name, seconds] : files) {
    paths.push_back(make_file(fs::path(".claude/projects/p") / (std::string(name) + ".jsonl")));
    fs::last_write_time(paths.back(), base + std::chrono::seconds(seconds));
  }
  paths.insert(paths.begin() + 2, home_ / "vanished.jsonl");  // dropped: no time to read

  EXPECT_EQ(names(sort_transcripts_newest_first(paths)),
            (std::vector<std::string>{"new.jsonl", "tie1.jsonl", "tie2.jsonl", "tie3.jsonl",
                                      "old.jsonl"}));

  // A newer write moves a transcript to the front.
  fs::last_write_time(paths[0], base + std::chrono::seconds(60));
  EXPECT_EQ(names(sort_transcripts_newest_first(paths)).front(), "old.jsonl");
}

TEST(TranscriptPathText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(transcript_path_text("/h/.config/claude/projects/p\xE9/a.jsonl"),
            "/h/.config/claude/projects/p\xEF\xBF\xBD/a.jsonl");
  EXPECT_EQ(transcript_path_text("/h/caf\xC3\xA9.jsonl"), "/h/caf\xC3\xA9.jsonl");
  EXPECT_EQ(transcript_file_name("/h/p/caf\xC3\xA9.jsonl"), "caf\xC3\xA9.jsonl");
  EXPECT_EQ(transcript_file_name("/h/p/bad\xFF.jsonl"), std::nullopt);
}

}  // namespace
}  // namespace tallowfen
