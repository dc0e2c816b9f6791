#include "set_aside.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "settings.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;

constexpr int kBadNames = 10;  // .bad, then .bad.1 to .bad.9

// Renames without ever replacing an existing file; errno, or 0.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: check, then rename.
  std::error_code ec;
  if (fs::exists(to, ec) || ec) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::variant<fs::path, std::string> set_aside_file(const fs::path& file) {
  int err = EEXIST;
  for (int i = 0; i < kBadNames && err == EEXIST; ++i) {
    fs::path bad = file;
    bad += i == 0 ? std::string(".bad") : ".bad." + std::to_string(i);
    err = rename_without_replacing(file, bad);
    if (err == 0) return bad;
  }
  if (err == EEXIST) return std::string("every .bad name is taken");
  return os_error_text(err);
}

}  // namespace orvalis_gui
