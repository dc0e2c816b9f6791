// The settings file's text: decoding never fails outright, only valid UTF-8 decodes, and
// what decodes is written back in a form that decodes to the same settings.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "settings.hpp"

using orvalis::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvalis::fuzz::as_text(data, size);
  const auto decoded = orvalis_gui::decode_saved_settings(text);
  if (!decoded) return 0;
  check(orvalis_gui::is_valid_utf8(text), "only valid UTF-8 decodes");
  const auto written = orvalis_gui::encode_saved_settings(*decoded);
  check(orvalis_gui::decode_saved_settings(written) == decoded, "written settings read back the same");
  return 0;
}
