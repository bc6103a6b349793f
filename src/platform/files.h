// The file operations the program needs, one declaration for every platform. Errors carry the
// operating system's own description, "<text> (os error N)", for the caller to prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowfen {

// True when a metadata query that follows links succeeds on `path`.
bool path_exists(const std::filesystem::path& path);

// Which file a path leads to, links followed: paths with equal identities reach one file.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t file;
  auto operator<=>(const FileIdentity&) const = default;
};
// None when the metadata query fails.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The whole file as text. Content that is not UTF-8 gives "stream did not contain valid UTF-8".
// A file longer than `max_bytes` is refused without being read whole: "the file holds more than
// N bytes".
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::uint64_t max_bytes = UINT64_MAX);

// Creates `path` and every missing parent with `mode` (less the process's umask); folders that
// already exist are left as they are.
Result<void> create_directories(const std::filesystem::path& path, unsigned mode = 0755);

// The one safe way to write a whole file: the bytes go to a new temporary file in the same
// folder, created with `mode` (less the umask) before its first byte, flushed to disk and renamed
// over `path`; then the folder is flushed where it can be (once renamed, the file is stored, so
// that flush cannot fail the call). Readers see the old content or the new, never a cut or empty
// file. On failure the temporary file is removed and `path` is untouched.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

Result<void> remove_file(const std::filesystem::path& path);

// Flushes the folder's own entries to disk, so that a file created, renamed or removed in it
// stays so after a power cut.
Result<void> flush_folder(const std::filesystem::path& folder);

// Deletes the temporary files that replace_file left beside `path` when the process died before
// its rename: they may hold a secret that removing `path` alone would leave behind. A missing
// folder is nothing to do; every leftover is tried, and the first failure is the one returned.
Result<void> remove_leftover_temporaries(const std::filesystem::path& path);

// An advisory lock on a folder, held until the object goes. Every thread and process that locks
// the same folder waits for the holder, so read-check-write steps on the folder's files cannot
// interleave; nothing else is stopped.
class FolderLock {
 public:
  // Waits for the lock; a folder that does not exist gives a lock that holds nothing.
  static Result<FolderLock> acquire(const std::filesystem::path& folder);

  // False for the lock of a folder that did not exist.
  bool holds() const { return handle_ >= 0; }

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_;  // the platform's handle: a file descriptor of the folder here, or -1
};

// A file opened for reading only. Other processes may still write, rename or delete it.
class ReadOnlyFile {
 public:
  // Opens a file. Neither the open nor a later read ever waits on a writer: anything that is
  // neither a regular file nor a folder (a FIFO, a socket, a device) gives "Invalid argument
  // (os error 22)". A folder opens, and reading it gives "Is a directory (os error 21)".
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The file's current length in bytes.
  Result<std::uint64_t> size();
  // Moves the read position to `offset` bytes from the start.
  Result<void> seek(std::uint64_t offset);
  // Reads up to `n` bytes at the read position; 0 means the end of the file.
  Result<std::size_t> read(char* buf, std::size_t n);

 private:
  explicit ReadOnlyFile(std::intptr_t handle) : handle_(handle) {}
  void close();

  std::intptr_t handle_;  // the platform's handle: a file descriptor here
};

}  // namespace tallowfen
