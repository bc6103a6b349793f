/*
 * Checks how the home folder and the agent's data folder are found from HOME, XDG_DATA_HOME and
 * the password database. Each case sets the variables through ScopedEnv for its own scope, so no
 * environment leaks between cases, and uses TempDir for folders that must exist. The parameterised
 * suite shows that XDG_DATA_HOME is used only when it is absolute, that HOME/.local/share is the
 * base otherwise, and that finding the folder creates nothing.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tallowfen {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

struct DataDirCase {
  const char* name;
  std::optional<std::string> xdg_data_home;  // "<tmp>" stands for a temporary absolute folder
  const char* expected_base;                 // "home" or "xdg"
};

// Prints each case by its label, so gtest output shows "Absolute" rather than the struct's bytes.
void PrintTo(const DataDirCase& c, std::ostream* out) {
  *out << c.name;
}

class AgentDataDir : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(AgentDataDir, FollowsXdgDataHomeOnlyWhenAbsolute) {
  TempDir home, xdg;
  const DataDirCase& c = GetParam();
  std::optional<std::string> xdg_value = c.xdg_data_home;
  // The "<tmp>" marker is replaced with a real absolute path here, because the case table is built
  // before any TempDir exists.
  if (xdg_value == "<tmp>") xdg_value = xdg.path().string();
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv xdg_env("XDG_DATA_HOME", xdg_value);

  auto dir = agent_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // Relative, empty and unset values all fall back to HOME/.local/share.
  std::filesystem::path base =
      std::string_view(c.expected_base) == "xdg" ? xdg.path() : home.path() / ".local" / "share";
  EXPECT_EQ(*dir, base / "tallowfen" / "agent");
  EXPECT_FALSE(std::filesystem::exists(*dir)) << "finding the folder must not create it";
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentDataDir,
                         ::testing::Values(DataDirCase{"Absolute", "<tmp>", "xdg"},
                                           DataDirCase{"Relative", "relative/data", "home"},
                                           DataDirCase{"Empty", "", "home"},
                                           DataDirCase{"Unset", std::nullopt, "home"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HomeDir, UsesHomeWhenSet) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  EXPECT_EQ(home_dir(), home.path());
}

TEST(HomeDir, FallsBackToThePasswordDatabaseWhenHomeIsUnsetOrEmpty) {
  std::optional<std::filesystem::path> unset, empty;
  {
    ScopedEnv home_env("HOME", std::nullopt);
    unset = home_dir();
  }
  {
    ScopedEnv home_env("HOME", "");
    empty = home_dir();
  }
  ASSERT_TRUE(unset.has_value());
  EXPECT_TRUE(unset->is_absolute()) << *unset;
  // An empty HOME must give the same absolute path as an unset one, so an empty value counts as no
  // HOME.
  EXPECT_EQ(unset, empty);
}

TEST(LocalDataDir, IsUnderTheHomeFolderFromThePasswordDatabaseWithoutHome) {
  ScopedEnv home_env("HOME", std::nullopt);
  ScopedEnv xdg_env("XDG_DATA_HOME", std::nullopt);
  auto home = home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(local_data_dir(), *home / ".local" / "share");
}

}  // namespace
}  // namespace tallowfen
