#pragma once

#include <string_view>

#include "base/json/value.hpp"

namespace nyx::tools::program {

// The JSON text a script's run produced, as a value. Throws nyx::Error
// "program script returned invalid JSON: {}" with the reader's message.
json::Value read_script_result(std::string_view text);

}  // namespace nyx::tools::program
