// workspace.json beside the settings file, and each named layout in the layouts folder
// beside it: the windows the trader had open, each with its symbol, place and size, depth,
// switches and view. One text form for both; written whole and atomically, read bounded,
// and a damaged or foreign workspace file is set aside, never overwritten.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_handle.hpp"
#include "domain/tape_filter.hpp"
#include "window_view.hpp"

namespace orvalis_gui {

// One window as it is saved.
struct SavedWindow {
  std::string symbol;  // normalised; "" a window with no symbol
  std::size_t depth = 15;
  bool stats_visible = true;
  bool luld_enabled = false;
  bool always_on_top = false;
  std::optional<WindowGeometry> geometry;  // none: the shell's default place and size
  WindowView view;
  orvalis::tape::TapeFilter tape_filter;    // what the tape shows

  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

// A workspace holds at least one window and no more than a program opens at once.
inline constexpr std::size_t kMaxSavedWindows = 32;
// Far more than 32 windows take.
inline constexpr std::size_t kMaxWorkspaceFileBytes = 128 * 1024;
// The depth a saved window may ask for: what the page's slider reaches, with room to spare.
inline constexpr std::size_t kMaxSavedDepth = 1000;

// {"orvalis_workspace":1,"windows":[...]} with one window a line.
std::string encode_workspace(const std::vector<SavedWindow>& windows);

// The windows of a file's text, or why it is not a workspace: not JSON, no marker, a window
// with a missing or mistyped key, a symbol the symbol check refuses, a value out of its
// range, no window or too many, a tape filter set_tape_filter would refuse. Keys beyond the
// known ones are ignored; "tape_filter" may be left out or null (the whole tape).
std::variant<std::vector<SavedWindow>, std::string> decode_workspace(std::string_view text);

// HOME/.config/quillmere/workspace.json and HOME/.config/quillmere/layouts: beside
// config_path(); none without one.
std::optional<std::filesystem::path> workspace_path();
std::optional<std::filesystem::path> layouts_folder();

// Why `name` cannot name a layout, as a text for the trader; none when it can. A name is 1 to
// kMaxLayoutNameBytes of letters, digits, spaces, '-', '_' and '.', and does not start with
// '.' or a space: it is a file name in the layouts folder and nothing else.
inline constexpr std::size_t kMaxLayoutNameBytes = 64;
std::optional<std::string> layout_name_refusal(std::string_view name);

// The file of layout `name` (checked) in `folder`.
std::filesystem::path layout_file(const std::filesystem::path& folder, std::string_view name);

// Reads a saved workspace or layout: the windows, none when there is no file, or why it
// cannot be used (the file's text is not read past kMaxWorkspaceFileBytes; a FIFO or device
// is never waited on).
struct NoSavedFile {};
std::variant<std::vector<SavedWindow>, NoSavedFile, std::string> read_saved_windows(const std::filesystem::path& file);

// The workspace at start: its windows, or none when there is none to use. A file that is
// damaged or foreign is renamed to the first free name of workspace.json.bad,
// workspace.json.bad.1 ... .bad.9 and one WARN line says so; one that cannot be read is left.
std::vector<SavedWindow> load_workspace(const std::filesystem::path& file);

// Replaces the file with these windows (replace_file_atomically, mode 0600). The failure.
std::optional<std::string> save_windows(const std::filesystem::path& file, const std::vector<SavedWindow>& windows);

}  // namespace orvalis_gui
