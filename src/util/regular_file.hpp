// Reading a file the user or another program may have put anything in place of: a FIFO
// without a writer, a device, a directory, a file of gigabytes. Opening never blocks (a
// FIFO's open would wait for a writer for ever), only a regular file is read, and a small
// file is read whole only up to its bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace orvalis::util {

// Why a file was not read.
struct FileError {
  enum class Kind {
    Os,          // the system refused (`os_error`: ENOENT, EACCES, EIO ...)
    NotRegular,  // a FIFO, a device, a socket or a directory
    TooLarge,    // more bytes than the reader takes
  };
  Kind kind = Kind::Os;
  int os_error = 0;

  bool missing() const;  // nothing there: ENOENT, or a path through a non-directory
  // "not a regular file", "larger than N bytes", or the system's text with its number:
  // "Permission denied (os error 13)".
  std::string text(std::size_t max_bytes = 0) const;
};

// A regular file open for reading, owning its descriptor. Opened with O_NONBLOCK (no effect
// on a regular file's reads) and checked with fstat on the descriptor itself, so what is
// checked is what is read. Symbolic links are followed.
class RegularFile {
 public:
  static std::variant<RegularFile, FileError> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size_at_open() const { return size_; }

  // Reads up to `size` bytes at `offset`, retrying on EINTR: the count (0 at the end), or
  // -1 with errno set.
  long read_at(char* into, std::size_t size, std::uint64_t offset) const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The whole of a small regular file: TooLarge when it holds more than `max_bytes` (also one
// that grows past them while being read); the buffer holds no more than that.
std::variant<std::string, FileError> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace orvalis::util
