#include "core/tools/program/script_result.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/json/parser.hpp"

namespace nyx::tools::program {

json::Value read_script_result(std::string_view text) {
  try {
    // A script's object may repeat a key only through a replaced
    // JSON.stringify; the last one wins, as JSON.parse has it.
    return json::parse(text, {.duplicates = json::Duplicates::keep_last});
  } catch (const json::Error& e) {
    throw Error(fmt::format("program script returned invalid JSON: {}", e.what()));
  }
}

}  // namespace nyx::tools::program
