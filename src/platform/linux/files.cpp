#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/linux/os_error.h"

namespace tallowfen {
namespace {

// Owns one file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now, reporting the error that a deferred write may only show here.
  Result<void> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
  }

 private:
  int fd_;
};

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A temporary file for `target` is named ".<target name>.tmp-<16 hex digits>" in its folder.
constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempNonceDigits = 16;

std::string temp_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + std::string(kTempMarker);
}

bool is_temp_name_of(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempNonceDigits || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Creates a new file beside `target` with a random name; the name is returned in `temp`.
Result<int> create_temp_beside(const std::filesystem::path& target, unsigned mode,
                               std::filesystem::path& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long nonce = 0;
    if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) return os_error(errno);
    char nonce_text[kTempNonceDigits + 1];
    std::snprintf(nonce_text, sizeof nonce_text, "%016llx", nonce);
    temp = target;
    temp.replace_filename(temp_prefix(target) + nonce_text);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

Result<void> create_directories(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST && is_folder(path)) return {};
  std::filesystem::path parent = path.parent_path();
  if (err != ENOENT || parent.empty() || parent == path) return os_error(err);
  if (auto made = create_directories(parent, mode); !made) return made;
  if (::mkdir(path.c_str(), mode) == 0) return {};
  err = errno;
  if (err == EEXIST && is_folder(path)) return {};
  return os_error(err);
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode) {
  std::filesystem::path temp;
  auto created = create_temp_beside(path, mode, temp);
  if (!created) return std::move(created).take_error();
  UniqueFd fd(*created);
  auto written = [&]() -> Result<void> {
    if (auto r = write_all(fd.get(), bytes); !r) return r;
    if (::fsync(fd.get()) != 0) return os_error(errno);
    if (auto r = fd.close(); !r) return r;
    if (::rename(temp.c_str(), path.c_str()) != 0) return os_error(errno);
    return {};
  }();
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Once renamed, the new content is in place whatever the flush does: a failure there must not
  // turn a stored file into an error.
  std::filesystem::path folder = path.parent_path();
  (void)flush_folder(folder.empty() ? std::filesystem::path(".") : folder);
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return os_error(errno);
  return {};
}

Result<void> flush_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  // A file system that cannot flush a folder on its own says EINVAL: there is nothing to wait for.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return os_error(errno);
  return {};
}

Result<void> remove_leftover_temporaries(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return errno == ENOENT ? Result<void>{} : os_error(errno);
  const std::string prefix = temp_prefix(path);
  Result<void> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0 && result) result = os_error(errno);
      break;
    }
    if (!is_temp_name_of(entry->d_name, prefix)) continue;
    if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) != 0 && errno != ENOENT && result) {
      result = os_error(errno);
    }
  }
  return result;
}

namespace {

// The folder's descriptor with the lock taken, or -1 when the folder does not exist.
Result<int> lock_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return -1;
    return os_error(errno);
  }
  // flock belongs to the open folder description: two opens in one process exclude each other.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return fd.release();
}

}  // namespace

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
  auto fd = lock_folder(folder);
  if (!fd) return std::move(fd).take_error();
  return FolderLock(*fd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

FolderLock::~FolderLock() {
  // Closing the last descriptor of the description releases the lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  // Opened without waiting, so a FIFO with no writer cannot hold the open up; what it is decides
  // whether it is kept.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  // A FIFO, socket or device could make any read wait for ever: only regular files are read. A
  // folder opens as before, and reading it gives "Is a directory".
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return os_error(EINVAL);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
  return ReadOnlyFile(fd.release());
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  close();
}

void ReadOnlyFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<std::uint64_t> ReadOnlyFile::size() {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return os_error(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

Result<void> ReadOnlyFile::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return os_error(EINVAL);
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return os_error(errno);
  }
  return {};
}

Result<std::size_t> ReadOnlyFile::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return os_error(errno);
  }
}

}  // namespace tallowfen
