/*
 * Checks write_state_file and state_not_saved_line against a temporary folder. The writer must
 * create missing parent folders with mode 0700 and the file with mode 0600. A second write must
 * replace the content whole and leave no other entry in the folder. Each error starts with the
 * name of the step that failed. state_not_saved_line builds one message from a tool name, a path
 * result, a fallback file name and an error text.
 */
#include "ingest/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_bytes;

// Returns only the permission bits of the mode. A failed stat is recorded as a test failure and
// yields 0 from the zeroed struct.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(WriteStateFile, CreatesOwnerOnlyFolderAndFile) {
  TempDir dir;
  const fs::path path = dir / "a/b/state.json";
  ASSERT_TRUE(write_state_file(path, "{\n  \"version\": 0\n}").ok());
  EXPECT_EQ(*read_text_file(path), "{\n  \"version\": 0\n}");
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);

  // The shorter second text must leave exactly "{}", with no tail of the old content. The single
  // entry in the folder shows that the write leaves no extra file next to the state file.
  ASSERT_TRUE(write_state_file(path, "{}").ok());  // replaced whole
  EXPECT_EQ(*read_text_file(path), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(WriteStateFile, ErrorsNameTheStep) {
  TempDir dir;
  // A plain file sits where the state folder must go, so the folder step fails before anything is
  // written.
  write_bytes(dir / "taken", "a file where the folder should be");
  auto written = write_state_file(dir / "taken/state.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("Failed to create state directory: ")) << written.error();

  // A non-empty folder bearing the state file's name makes the write step fail. The check
  // afterwards shows that the failed write left that folder and its content in place.
  fs::create_directories(dir / "state.json/inside");  // a folder holds the file's name
  written = write_state_file(dir / "state.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("Failed to write state: ")) << written.error();
  EXPECT_TRUE(fs::is_directory(dir / "state.json/inside"));
}

TEST(StateNotSavedLine, NamesTheFileByItsPathOrElseByItsName) {
  EXPECT_EQ(state_not_saved_line("Codex", fs::path("/d/codex-ingest-state.json"),
                                 "codex-ingest-state.json", "Failed to write state: No space"),
            "Failed to save Codex ingest state to /d/codex-ingest-state.json: Failed to write "
            "state: No space");
  // The byte FF in the path is not UTF-8, so the message shows U+FFFD in its place.
  EXPECT_EQ(state_not_saved_line("Claude", fs::path("/d\xFF/claude-ingest-state.json"),
                                 "claude-ingest-state.json", "e"),
            "Failed to save Claude ingest state to /d\uFFFD/claude-ingest-state.json: e");
  // When the path itself is an error, the message names the file by its fallback name and carries
  // that error's text.
  const Result<fs::path> unknown = fail("Unable to determine local data directory");
  EXPECT_EQ(state_not_saved_line("Claude", unknown, "claude-ingest-state.json", unknown.error()),
            "Failed to save Claude ingest state to claude-ingest-state.json: Unable to determine "
            "local data directory");
}

}  // namespace
}  // namespace tallowfen
