// libFuzzer target for the strict reader: any input either fails with a
// json::Error or parses to a value whose compact text reads back to the same
// text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nyx::json::Value value;
  try {
    value = nyx::json::parse(text);
  } catch (const nyx::json::Error&) {
    return 0;
  }
  std::string once = nyx::json::to_string(value);
  std::string twice = nyx::json::to_string(nyx::json::parse(once));
  if (once != twice) std::abort();
  nyx::json::to_string_pretty(value);
  return 0;
}
