// Files stored inside the program at build time: the page the window shows.
#pragma once

#include <span>
#include <string_view>

namespace orvalis_gui {

struct PageFile {
  std::string_view path;  // "index.html", "styles.css", "main.js", ...
  std::string_view mime;
  std::string_view bytes;
};

// The page's files, as they were when the program was built.
std::span<const PageFile> page_files();

// The file stored under `path`, or nullptr.
inline const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path) {
  for (const PageFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace orvalis_gui
