#pragma once

#include <string>
#include <string_view>

namespace nyx::workspace {

// The text with every control character (below U+0020, and U+007F to U+009F)
// escaped, so a file name cannot break the line structure of output shown to
// the model: tab, line feed and carriage return as \t \n \r, others as
// \u{hex} (lower case, no leading zeros). Everything else is kept.
std::string escape_control_chars_for_display(std::string_view text);

}  // namespace nyx::workspace
