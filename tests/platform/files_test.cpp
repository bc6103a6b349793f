/*
 * Exercises the platform file helpers against real files in a temporary folder: existence checks,
 * bounded UTF-8 reads, folder creation with a mode, whole-file replacement, removal, folder
 * flushing, cleanup of leftover temporaries, a folder lock and a read-only handle. Each test makes
 * its own TempDir, writes inputs with write_bytes, calls one helper and checks both its Result and
 * what the folder holds afterwards, as listed by names_in. Operating-system failures are compared
 * as exact strings of the form "<description> (os error N)", so any change in how the helpers word
 * errors breaks these tests. The FIFO and lock cases run the call on another thread with a time
 * limit, so a call that blocks fails the test instead of hanging the run.
 */
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace tallowfen {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::write_bytes;

// Lists the bare names in a folder, including names that start with a dot, and sorts them so
// ElementsAre comparisons do not depend on the order directory_iterator yields; this is what lets
// a test show that no temporary file was left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The permission bits as a number, so failures print as 0700 rather than raw bytes.
unsigned mode_of(const fs::path& path) {
  // fs::status follows symlinks, and masking with perms::mask drops everything but the permission
  // bits, so 0700 compares directly with the result.
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// A link counts as existing only when its target does: "link" points at a real file and "dangling"
// at a name that was never created, so the check must follow links rather than look at the link
// itself.
TEST(PathExists, FollowsLinks) {
  TempDir dir;
  write_bytes(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");

  EXPECT_TRUE(path_exists(dir / "file"));
  EXPECT_TRUE(path_exists(dir.path()));
  EXPECT_TRUE(path_exists(dir / "link"));
  EXPECT_FALSE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "missing"));
}

TEST(ReadTextFile, ReadsTheWholeFileAsItIs) {
  TempDir dir;
  // A UTF-8 byte order mark, a two-byte é, a CRLF ending and 200000 more bytes; the read must
  // return all of them unchanged, with the BOM and CR kept and no cut at a buffer boundary.
  std::string text = "\xEF\xBB\xBF{\"caf\xC3\xA9\": 1}\r\n" + std::string(200000, 'a');
  write_bytes(dir / "f.json", text);
  auto read = read_text_file(dir / "f.json");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, text);
}

TEST(ReadTextFile, Errors) {
  TempDir dir;
  // \xE9 on its own is not valid UTF-8, and \xC3 at the end starts a two-byte sequence whose
  // second byte is missing, so both files fail the same check.
  write_bytes(dir / "latin1", "caf\xE9");
  write_bytes(dir / "cut", "caf\xC3");

  EXPECT_EQ(read_text_file(dir / "latin1").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_text_file(dir / "cut").error(), "stream did not contain valid UTF-8");
  // Errors from the operating system give the system's text and errno: 2 for a missing path and 21
  // when the path is a folder.
  EXPECT_EQ(read_text_file(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text_file(dir.path()).error(), "Is a directory (os error 21)");
}

// A bound on what is read: up to it the file reads as usual; beyond it the file is refused, a
// huge one (here a sparse 64 GiB file) by its length before anything is read.
TEST(ReadTextFile, AFileLongerThanTheBoundIsRefused) {
  TempDir dir;
  write_bytes(dir / "ten", "0123456789");
  { std::ofstream huge(dir / "huge", std::ios::binary); }
  // The empty file is extended to 64ull << 30 = 64 × 2^30 bytes without writing any data; only a
  // refusal based on the length can answer quickly here.
  fs::resize_file(dir / "huge", 64ull << 30);

  // The bound is inclusive: ten bytes read under a bound of 10 and are refused under 9, and the
  // message names the bound, here 1 << 20 = 1048576.
  EXPECT_EQ(read_text_file(dir / "ten", 10).value(), "0123456789");
  EXPECT_EQ(read_text_file(dir / "ten", 9).error(), "the file holds more than 9 bytes");
  EXPECT_EQ(read_text_file(dir / "huge", 1 << 20).error(),
            "the file holds more than 1048576 bytes");
}

// A FIFO named like a log or a state file, with no writer, must not hold a sync loop up: a
// blocking open would wait for a writer for ever. Run on a thread so a fault fails, not hangs.
TEST(ReadTextFile, AFifoIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir / "session.jsonl";
  // A nonzero exit status from mkfifo fails the test before any thread is started.
  ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
  std::promise<std::pair<std::string, std::string>> errors;
  auto answered = errors.get_future();
  // The thread takes its own copies of the path and the promise and is detached, so if open blocks
  // for ever the test still ends after its 10-second wait instead of joining a stuck thread.
  std::thread([fifo, errors = std::move(errors)]() mutable {
    auto opened = ReadOnlyFile::open(fifo);
    auto read = read_text_file(fifo);
    errors.set_value({opened ? "opened" : opened.error(), read ? "read" : read.error()});
  }).detach();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "opening a FIFO waited for a writer";
  auto [open_error, read_error] = answered.get();
  // Both the handle and read_text_file refuse the FIFO with EINVAL (22) instead of waiting for a
  // writer.
  EXPECT_EQ(open_error, "Invalid argument (os error 22)");
  EXPECT_EQ(read_error, "Invalid argument (os error 22)");
}

TEST(CreateDirectories, CreatesEveryMissingParentWithTheMode) {
  TempDir dir;
  // The mode is recorded before the call so the test can show that only the folders the call
  // created receive 0700.
  const unsigned parent_mode = mode_of(dir.path());
  fs::path leaf = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_directories(leaf, 0700).ok());
  for (const fs::path& p : {dir / "a", dir / "a" / "b", leaf}) {
    EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_EQ(mode_of(dir.path()), parent_mode) << "an existing parent keeps its own mode";

  // A second call on folders that already exist succeeds, and so does a path with a trailing "/".
  EXPECT_TRUE(create_directories(leaf, 0700).ok()) << "existing folders are fine";
  EXPECT_TRUE(create_directories(dir / "a" / "b" / "d/", 0700).ok()) << "trailing separator";
}

TEST(CreateDirectories, FailsWhenAFileIsInTheWay) {
  TempDir dir;
  write_bytes(dir / "file", "x");
  // A file at the leaf gives EEXIST (17), while a file used as a parent gives ENOTDIR (20).
  EXPECT_EQ(create_directories(dir / "file", 0700).error(), "File exists (os error 17)");
  EXPECT_EQ(create_directories(dir / "file" / "sub", 0700).error(),
            "Not a directory (os error 20)");
}

TEST(ReplaceFile, CreatesTheFileWithTheModeAndLeavesNothingElse) {
  TempDir dir;
  fs::path target = dir / "agent-credentials.json";
  // The target is created with mode 0600, and names_in shows that no temporary is left beside it.
  ASSERT_TRUE(replace_file(target, "{\n  \"a\": 1\n}", 0600).ok());

  EXPECT_EQ(read_text_file(target).value(), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("agent-credentials.json"));
}

TEST(ReplaceFile, ReplacesAnExistingFileWithANewOneOfTheGivenMode) {
  TempDir dir;
  fs::path target = dir / "state.json";
  // The old file is 10000 bytes long with mode 0644; afterwards only "new" and mode 0600 remain,
  // so neither the old length nor the old mode carries over.
  write_bytes(target, std::string(10000, 'o'));
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

  ASSERT_TRUE(replace_file(target, "new", 0600).ok());
  EXPECT_EQ(read_text_file(target).value(), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("state.json"));
}

TEST(ReplaceFile, FailureLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir / "taken");
  write_bytes(dir / "taken" / "inside", "keep");

  // Trying to replace a folder fails with EISDIR; the folder and its contents stay, and no
  // temporary is left in the parent.
  auto replaced = replace_file(dir / "taken", "bytes", 0600);
  EXPECT_EQ(replaced.error(), "Is a directory (os error 21)");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("taken"));
  EXPECT_EQ(read_text_file(dir / "taken" / "inside").value(), "keep");

  // A missing parent folder gives ENOENT, and nothing is created.
  EXPECT_EQ(replace_file(dir / "no-folder" / "f", "bytes", 0600).error(),
            "No such file or directory (os error 2)");
}

TEST(ReplaceFile, AFolderThatCannotBeOpenedForFlushingDoesNotFailAStoredFile) {
  TempDir dir;
  fs::path folder = dir / "write-only";
  fs::create_directory(folder);
  // Writable and searchable but not readable: the rename works, opening the folder does not.
  fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
  // This checks whether the folder can still be listed despite its mode; if it can, the flush
  // cannot be made to fail, so the test restores the permissions first so that TempDir can delete
  // the folder, and then skips.
  std::error_code listing;
  fs::directory_iterator probe(folder, listing);
  if (!listing) {
    fs::permissions(folder, fs::perms::owner_all);
    GTEST_SKIP() << "this user can read any folder, so the flush cannot be made to fail";
  }

  auto replaced = replace_file(folder / "f", "stored", 0600);
  // The permissions are restored before any check, because names_in and the cleanup of TempDir
  // both need to list the folder.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(read_text_file(folder / "f").value(), "stored");
  EXPECT_THAT(names_in(folder), ElementsAre("f"));
}

TEST(ReplaceFile, ReadersNeverSeeACutOrEmptyFile) {
  TempDir dir;
  fs::path target = dir / "state.json";
  const std::string big(256 * 1024, 'b');
  const std::string small = "small";
  // The file is seeded first so the reader never finds a missing file.
  ASSERT_TRUE(replace_file(target, small, 0644).ok());

  std::atomic<bool> done = false;
  std::atomic<int> bad_reads = 0;
  // The reader counts every read that fails, or that returns anything other than one of the two
  // complete contents; a count of zero means readers only ever see a whole old file or a whole new
  // one.
  std::thread reader([&] {
    while (!done) {
      auto text = read_text_file(target);
      if (!text.ok() || (*text != big && *text != small)) ++bad_reads;
    }
  });
  // Even passes write 256 KiB and odd passes write 5 bytes, so the length changes on every one of
  // the 200 writes and a partly written or truncated file would show.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(replace_file(target, i % 2 == 0 ? big : small, 0644).ok());
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("state.json"));
}

TEST(RemoveFile, RemovesOrReportsWhy) {
  TempDir dir;
  write_bytes(dir / "f", "x");
  EXPECT_TRUE(remove_file(dir / "f").ok());
  EXPECT_FALSE(fs::exists(dir / "f"));
  // A second removal reports ENOENT rather than succeeding quietly.
  EXPECT_EQ(remove_file(dir / "f").error(), "No such file or directory (os error 2)");
}

TEST(FlushFolder, FlushesAFolderOrReportsWhy) {
  TempDir dir;
  EXPECT_TRUE(flush_folder(dir.path()).ok());
  // A missing path gives ENOENT and a regular file gives ENOTDIR.
  EXPECT_EQ(flush_folder(dir / "missing").error(), "No such file or directory (os error 2)");
  write_bytes(dir / "f", "x");
  EXPECT_EQ(flush_folder(dir / "f").error(), "Not a directory (os error 20)");
}

TEST(RemoveLeftoverTemporaries, RemovesOnlyTheTargetsOwnTemporaries) {
  TempDir dir;
  const fs::path target = dir / "agent-credentials.json";
  write_bytes(target, "current");
  // A leftover is named "." plus the target's name plus ".tmp-" plus exactly 16 lowercase
  // hexadecimal digits; each name in others breaks one part of that pattern and must survive.
  const char* leftovers[] = {".agent-credentials.json.tmp-0123456789abcdef",
                             ".agent-credentials.json.tmp-ffffffffffffffff"};
  const char* others[] = {
      ".agent-credentials.json.tmp-0123",               // too short
      ".agent-credentials.json.tmp-0123456789abcdefa",  // too long
      ".agent-credentials.json.tmp-0123456789ABCDEF",   // not the digits we write
      ".agent-credentials.json.tmp-0123456789abcdeg",   // not hexadecimal
      "agent-credentials.json.tmp-0123456789abcdef",    // no leading dot
      ".other.json.tmp-0123456789abcdef",               // another target's
      ".agent-credentials.json.bak-0123456789abcdef",
  };
  for (const char* name : leftovers) write_bytes(dir / name, "{\"apiKey\": \"old\"}");
  for (const char* name : others) write_bytes(dir / name, "keep");

  ASSERT_TRUE(remove_leftover_temporaries(target).ok());
  // After the cleanup, the folder must hold every name from others plus the target itself, and
  // nothing else.
  std::vector<std::string> expected(std::begin(others), std::end(others));
  expected.push_back("agent-credentials.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(RemoveLeftoverTemporaries, AMissingFolderIsNothingToDo) {
  TempDir dir;
  // A target whose folder does not exist gives success rather than ENOENT.
  EXPECT_TRUE(remove_leftover_temporaries(dir / "missing" / "f").ok());
}

// Two holders exclude each other, in one process too; a missing folder has nothing to lock.
TEST(FolderLock, OneHolderAtATime) {
  TempDir dir;
  // Acquiring on a missing folder succeeds but holds nothing, so callers must check holds() and
  // not only the Result.
  auto missing = FolderLock::acquire(dir / "missing");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->holds());
  std::future<bool> second;
  {
    auto held = FolderLock::acquire(dir.path());
    ASSERT_TRUE(held && held->holds());
    // The second acquire runs on another thread of the same process and must block while held is
    // alive. The future is declared outside the block because destroying a std::async future waits
    // for its task, which would deadlock while held is still alive.
    second = std::async(std::launch::async, [&dir] {
      auto lock = FolderLock::acquire(dir.path());
      return lock && lock->holds();
    });
    // 300 ms without an answer counts as blocked; leaving the block destroys held, and that must
    // release the lock so second.get() returns true.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  }
  EXPECT_TRUE(second.get());
}

TEST(ReadOnlyFile, SizeSeekAndRead) {
  TempDir dir;
  write_bytes(dir / "f", "0123456789");
  auto file = ReadOnlyFile::open(dir / "f");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->size().value(), 10u);

  char buf[16];
  // seek sets an absolute offset, so reading from 4 gives the last six bytes; after that, and
  // after seeking to 100, read returns 0.
  ASSERT_TRUE(file->seek(4).ok());
  EXPECT_EQ(std::string(buf, file->read(buf, sizeof buf).value()), "456789");
  EXPECT_EQ(file->read(buf, sizeof buf).value(), 0u);
  ASSERT_TRUE(file->seek(100).ok()) << "past the end is allowed; reading then gives nothing";
  EXPECT_EQ(file->read(buf, sizeof buf).value(), 0u);

  EXPECT_EQ(ReadOnlyFile::open(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(ReadOnlyFile, DoesNotStopOthersFromReplacingOrDeletingTheFile) {
  TempDir dir;
  write_bytes(dir / "f", "old");
  auto file = ReadOnlyFile::open(dir / "f");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(replace_file(dir / "f", "new", 0644).ok());
  ASSERT_TRUE(remove_file(dir / "f").ok());
  char buf[8];
  // The open handle still reads the "old" bytes after the name has been replaced and removed, and
  // holding it open did not stop either operation.
  EXPECT_EQ(std::string(buf, file->read(buf, sizeof buf).value()), "old");

  // The handle it was moved into keeps the open file and reports its size as 3.
  ReadOnlyFile moved = std::move(*file);
  EXPECT_EQ(moved.size().value(), 3u);
}

}  // namespace
}  // namespace tallowfen
