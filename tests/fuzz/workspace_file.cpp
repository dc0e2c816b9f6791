// The workspace file's text (also a layout's): decoding never fails outright, what decodes
// keeps its bounds (at most 32 windows, each symbol passing the symbol check) and is written
// back in a form that decodes to the same windows. The same text as a layout's name is
// refused, or names a file in the layouts folder and nowhere else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "domain/symbol.hpp"
#include "fuzz_check.hpp"
#include "workspace_file.hpp"

using orvalis::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvalis::fuzz::as_text(data, size);
  if (!orvalis_gui::layout_name_refusal(text)) {
    const std::filesystem::path folder = "/layouts";
    const auto file = orvalis_gui::layout_file(folder, text);
    check(file.parent_path() == folder, "a layout's file lies in the layouts folder");
    check(file.filename().string().front() != '.', "a layout's file is never hidden");
  }
  const auto decoded = orvalis_gui::decode_workspace(text);
  const auto* windows = std::get_if<std::vector<orvalis_gui::SavedWindow>>(&decoded);
  if (windows == nullptr) return 0;
  check(!windows->empty() && windows->size() <= orvalis_gui::kMaxSavedWindows, "one to 32 windows");
  for (const auto& window : *windows) {
    check(!orvalis::domain::symbol_refusal(window.symbol), "every symbol passes the symbol check");
    check(orvalis_gui::is_link_group(window.view.link_group), "every link group is one of the five");
  }
  const auto again = orvalis_gui::decode_workspace(orvalis_gui::encode_workspace(*windows));
  const auto* read_back = std::get_if<std::vector<orvalis_gui::SavedWindow>>(&again);
  check(read_back != nullptr && *read_back == *windows, "written windows read back the same");
  return 0;
}
