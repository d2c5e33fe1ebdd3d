#pragma once

#include <optional>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::llm::structured {

struct PartialJson {
  json::Value value;  // always an object or an array
  bool partial;       // false when the text was complete JSON
};

// Reads a JSON object or array that may be cut off anywhere: the text is cut
// back to the last point where it was valid up to an open string or container,
// strings are closed, literals completed and containers closed innermost
// first; text after a complete top-level value is dropped. Nothing when no
// object or array comes out, or when the text is unchanged by the closing.
std::optional<PartialJson> parse_partial_json(std::string_view text);

}  // namespace nyx::llm::structured
