#include "claude/git_remote.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tallowfen {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_bytes;

struct ConfigCase {
  const char* name;
  std::string config;
  std::optional<std::string> url;
};

class ParseOriginUrl : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ParseOriginUrl, ReadsFirstOriginUrl) {
  EXPECT_EQ(parse_origin_url(GetParam().config), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, ParseOriginUrl,
    ::testing::Values(
        ConfigCase{"IndentedUrl",
                   "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = git@host:a/b.git\n",
                   "git@host:a/b.git"},
        ConfigCase{"CrLfLines", "[remote \"origin\"]\r\n  url = https://h/r.git\r\n",
                   "https://h/r.git"},
        ConfigCase{"NoSpaces", "[remote \"origin\"]\nurl=https://h/r.git", "https://h/r.git"},
        ConfigCase{"SpaceInsideHeader", "[remote \"origin\" ]\nurl = a\n", std::nullopt},
        ConfigCase{"CapitalHeader", "[Remote \"origin\"]\nurl = a\n", std::nullopt},
        ConfigCase{"IndentedHeader", "   [remote \"origin\"]   \nurl = a\n", "a"},
        ConfigCase{"FirstUrlWins", "[remote \"origin\"]\nurl = first\nurl = second\n", "first"},
        ConfigCase{"OtherRemoteIgnored",
                   "[remote \"upstream\"]\nurl = up\n[remote \"origin\"]\nfetch = x\nurl = o\n",
                   "o"},
        ConfigCase{"SectionEndsAtNextHeader",
                   "[remote \"origin\"]\nfetch = x\n[branch \"main\"]\nurl = not-origin\n",
                   std::nullopt},
        ConfigCase{"FirstOriginSectionWithUrlWins",
                   "[remote \"origin\"]\n[core]\n[remote \"origin\"]\nurl = later\n", "later"},
        ConfigCase{"LettersAfterUrlNotChecked", "[remote \"origin\"]\nurls = x\n", "s = x"},
        ConfigCase{"TabAfterUrlNotSkipped", "[remote \"origin\"]\nurl\t= x\n", "= x"},
        ConfigCase{"EmptyValueGivesNothing", "[remote \"origin\"]\nurl =   \nurl = next\n", "next"},
        ConfigCase{"CommentAndQuotesKept", "[remote \"origin\"]\nurl = \"q\" ; note\n",
                   "\"q\" ; note"},
        ConfigCase{"BlankLinesKeepSection", "[remote \"origin\"]\n\n   \nurl = x\n", "x"},
        ConfigCase{"UppercaseUrlKey", "[remote \"origin\"]\nURL = x\n", std::nullopt},
        ConfigCase{"NoOrigin", "[core]\nurl = x\n", std::nullopt},
        ConfigCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class FindGitRemoteUrl : public ::testing::Test {
 protected:
  TempDir dir_;

  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    write_bytes(path, text);
  }
  void repo(const fs::path& folder, std::string_view url) {
    write(folder / ".git/config", "[remote \"origin\"]\n\turl = " + std::string(url) + "\n");
  }
  std::optional<std::string> find(const fs::path& folder) {
    return find_git_remote_url(folder.string());
  }
};

TEST_F(FindGitRemoteUrl, NoOrBlankWorkingDirectory) {
  EXPECT_EQ(find_git_remote_url(std::nullopt), std::nullopt);
  EXPECT_EQ(find_git_remote_url(" \t\u3000"), std::nullopt);
  EXPECT_EQ(find_git_remote_url(""), std::nullopt);
}

TEST_F(FindGitRemoteUrl, GitFolderInWorkingDirectoryOrAbove) {
  repo(dir_ / "r", "https://h/r.git");
  fs::create_directories(dir_ / "r/src/deep");
  EXPECT_EQ(find(dir_ / "r"), "https://h/r.git");
  EXPECT_EQ(find(dir_ / "r/src/deep"), "https://h/r.git");
  EXPECT_EQ(find_git_remote_url("  " + (dir_ / "r/src").string() + "/ \n"), "https://h/r.git");
  EXPECT_EQ(find(dir_ / "r/not-created/either"), "https://h/r.git");
}

TEST_F(FindGitRemoteUrl, GitFileWithRelativeGitdir) {
  // The enclosing repository has no origin, so the URL can only come through the gitdir line.
  write(dir_ / "main/.git/modules/sub/config", "[remote \"origin\"]\n\turl = https://h/sub.git\n");
  write(dir_ / "main/sub/.git", "  gitdir: ../.git/modules/sub \r\nsecond line\n");
  EXPECT_EQ(find(dir_ / "main/sub"), "https://h/sub.git");
}

TEST_F(FindGitRemoteUrl, GitFileWithAbsoluteGitdir) {
  repo(dir_ / "store", "https://h/abs.git");
  write(dir_ / "wt/.git", "gitdir:" + (dir_ / "store/.git").string());
  EXPECT_EQ(find(dir_ / "wt"), "https://h/abs.git");
}

TEST_F(FindGitRemoteUrl, BadGitFilesLetTheWalkContinue) {
  repo(dir_ / "outer", "https://h/outer.git");
  write(dir_ / "outer/a/.git", "gitdir: ../missing\n");  // no config there
  write(dir_ / "outer/b/.git", "not a gitdir line\n");
  write(dir_ / "outer/c/.git", "\ngitdir: ../x\n");  // only the first line counts
  write(dir_ / "outer/d/.git", "gitdir:   \n");
  write(dir_ / "outer/e/.git", "GITDIR: ../x\n");
  for (const char* sub : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(find(dir_ / "outer" / sub), "https://h/outer.git") << sub;
  }
}

TEST_F(FindGitRemoteUrl, RepositoryWithoutOriginYieldsToEnclosingOne) {
  repo(dir_ / "outer", "https://h/outer.git");
  write(dir_ / "outer/inner/.git/config", "[remote \"upstream\"]\n\turl = https://h/up.git\n");
  EXPECT_EQ(find(dir_ / "outer/inner"), "https://h/outer.git");
  write(dir_ / "outer/bad/.git/config", "[remote \"origin\"]\nurl = \xFF\n");  // not UTF-8
  EXPECT_EQ(find(dir_ / "outer/bad"), "https://h/outer.git");
}

TEST_F(FindGitRemoteUrl, SearchesTwentyFiveFolders) {
  repo(dir_ / "top", "https://h/top.git");
  fs::path deep = dir_ / "top";
  for (int level = 1; level <= 25; ++level) deep /= "d" + std::to_string(level);
  fs::create_directories(deep);
  // 24 levels below the repository: the 25th folder examined is the repository's own.
  EXPECT_EQ(find(deep.parent_path()), "https://h/top.git");
  EXPECT_EQ(find(deep), std::nullopt);
}

TEST_F(FindGitRemoteUrl, NoRepositoryAnywhere) {
  fs::create_directories(dir_ / "plain/a");
  EXPECT_EQ(find(dir_ / "plain/a"), std::nullopt);
}

}  // namespace
}  // namespace tallowfen
