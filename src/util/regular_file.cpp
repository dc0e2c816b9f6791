/*
 * Turns a path into bytes, or into a FileError value that tells why not. RegularFile::open hands
 * over a descriptor with the size fstat saw, read_at reads from it at explicit offsets, so no
 * shared file position matters, and read_small_file loops over read_at until the end or the bound.
 * Failures carry errno, which has to be picked up before another system call can replace it.
 */
#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace orvalis::util {

bool FileError::missing() const { return kind == Kind::Os && (os_error == ENOENT || os_error == ENOTDIR); }

std::string FileError::text(std::size_t max_bytes) const {
  switch (kind) {
    case Kind::NotRegular:
      return "not a regular file";
    case Kind::TooLarge:
      return "larger than " + std::to_string(max_bytes) + " bytes";
    case Kind::Os:
      break;
  }
  return std::system_category().message(os_error) + " (os error " + std::to_string(os_error) + ")";
}

std::variant<RegularFile, FileError> RegularFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return FileError{FileError::Kind::Os, errno};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return FileError{FileError::Kind::Os, err};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileError{FileError::Kind::NotRegular, 0};
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// The moved-from object is left with -1, which the destructor skips, so the descriptor is closed
// once.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

long RegularFile::read_at(char* into, std::size_t size, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, into, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

std::variant<std::string, FileError> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto opened = RegularFile::open(path);
  if (auto* error = std::get_if<FileError>(&opened)) return *error;
  const RegularFile& file = std::get<RegularFile>(opened);
  if (file.size_at_open() > max_bytes) return FileError{FileError::Kind::TooLarge, 0};
  // Room for what fstat saw and one byte more: a file that grew since is read on, up to one
  // byte beyond the bound, which tells it is too large.
  std::string text(static_cast<std::size_t>(file.size_at_open()) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > max_bytes) break;
      // With max_bytes 100 and 10 bytes at open, a growing file takes the buffer through 11, 22,
      // 44, 88 and 101 bytes. The first size is at least 1, so doubling makes progress for an
      // empty file too.
      text.resize(std::min(2 * got, max_bytes + 1));
    }
    const long n = file.read_at(text.data() + got, text.size() - got, got);
    if (n < 0) return FileError{FileError::Kind::Os, errno};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return FileError{FileError::Kind::TooLarge, 0};
  text.resize(got);
  text.shrink_to_fit();
  return text;
}

}  // namespace orvalis::util
