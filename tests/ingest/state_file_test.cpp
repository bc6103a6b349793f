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

  ASSERT_TRUE(write_state_file(path, "{}").ok());  // replaced whole
  EXPECT_EQ(*read_text_file(path), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(WriteStateFile, ErrorsNameTheStep) {
  TempDir dir;
  write_bytes(dir / "taken", "a file where the folder should be");
  auto written = write_state_file(dir / "taken/state.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("Failed to create state directory: ")) << written.error();

  fs::create_directories(dir / "state.json/inside");  // a folder holds the file's name
  written = write_state_file(dir / "state.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("Failed to write state: ")) << written.error();
  EXPECT_TRUE(fs::is_directory(dir / "state.json/inside"));
}

}  // namespace
}  // namespace tallowfen
