#include "files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/settings.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;

// The temporary file: its descriptor while open, and its name until it is renamed into
// place or removed.
class PendingFile {
 public:
  explicit PendingFile(std::string path) : path_(std::move(path)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) ::unlink(path_.c_str());
  }

  // mkostemp creates it 0600. Returns errno, or 0.
  int create() {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      placed_ = true;  // nothing to remove
      return errno;
    }
    return 0;
  }

  // Writes everything, flushes it to disk and closes (close can report a delayed write
  // error). Returns errno, or 0.
  int write_and_close(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd_) != 0) return errno;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

  int rename_to(const fs::path& file) {
    if (::rename(path_.c_str(), file.c_str()) != 0) return errno;
    placed_ = true;
    return 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool placed_ = false;
};

// Makes the rename itself durable; a failure leaves a correct file and is ignored.
void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> replace_file_atomically(const fs::path& file, std::string_view text) {
  const fs::path dir = file.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return os_error_text(ec.value());
  }
  std::string temp_name = ".";
  temp_name += file.filename().string();
  temp_name += ".XXXXXX";
  PendingFile temp((dir / temp_name).string());
  if (int err = temp.create()) return os_error_text(err);
  if (int err = temp.write_and_close(text)) return os_error_text(err);
  if (int err = temp.rename_to(file)) return os_error_text(err);
  (void)::chmod(file.c_str(), 0600);  // the umask may have narrowed mkostemp's 0600
  sync_folder(dir);
  return std::nullopt;
}

}  // namespace orvalis_gui
