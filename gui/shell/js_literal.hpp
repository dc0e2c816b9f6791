// Quotes text as a JavaScript string literal for scripts the host runs in the page.
#pragma once

#include <string>
#include <string_view>

namespace orvalis_gui {

// The double-quoted literal whose value is `text`. Quotes, backslashes, control characters
// and the line/paragraph separators are escaped; byte sequences that are not valid UTF-8
// become U+FFFD, because WebKit refuses a whole script that is not valid UTF-8.
std::string js_string_literal(std::string_view text);

}  // namespace orvalis_gui
