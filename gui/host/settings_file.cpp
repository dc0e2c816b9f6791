// The settings file on disk: its location, reading it at start-up and replacing it on save.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "settings.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  int& fd() { return fd_; }
  const std::string& path() const { return path_; }
  std::string& path_buffer() { return path_; }
  void keep() { kept_ = true; }

  // Closes the descriptor; close can report a delayed write error.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; a failure here leaves a correct file and is ignored.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

std::optional<fs::path> config_path_for_home(const char* home) {
  if (home == nullptr || !is_valid_utf8(home)) return std::nullopt;
  return fs::path(home) / ".config" / "quillmere" / "orvalis-gui.json";
}

std::optional<fs::path> config_path() { return config_path_for_home(std::getenv("HOME")); }

SavedSettings read_saved_settings(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return decode_saved_settings(text.str()).value_or(SavedSettings{});
}

SavedSettings load_saved_settings() {
  const auto path = config_path();
  if (!path) return {};
  return read_saved_settings(*path);
}

// The new content goes to a temporary file next to the settings file and is renamed over
// it only once it is complete on disk, so a failed or interrupted save never leaves a
// truncated or half-written settings file behind.
std::optional<std::string> write_saved_settings(const fs::path& file, const SavedSettings& settings) {
  const fs::path dir = file.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);  // 0777 reduced by the umask
    if (ec) return os_error_text(ec.value());
  }

  const std::string text = encode_saved_settings(settings);
  std::string temp_name = ".";  // built by appends: GCC 12 misreads "." + string at -O3
  temp_name += file.filename().string();
  temp_name += ".XXXXXX";
  TempFile temp((dir / temp_name).string());
  temp.fd() = ::mkostemp(temp.path_buffer().data(), O_CLOEXEC);  // created 0600
  if (temp.fd() < 0) {
    const int err = errno;
    temp.keep();  // nothing was created
    return os_error_text(err);
  }
  if (!write_all(temp.fd(), text) || ::fsync(temp.fd()) != 0 || temp.close() != 0) {
    return os_error_text(errno);
  }
  if (::rename(temp.path().c_str(), file.c_str()) != 0) return os_error_text(errno);
  temp.keep();

  // Already 0600 from the temporary file; kept explicit so the bits never depend on how
  // the file came to be. A failure here is harmless.
  (void)::chmod(file.c_str(), 0600);
  sync_directory(dir);
  return std::nullopt;
}

}  // namespace orvalis_gui
