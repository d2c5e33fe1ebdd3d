#pragma once

#include <nlohmann/json.hpp>

namespace nyx::json {

// A JSON value built in memory. Object keys stay in ascending byte order at
// every level (std::map over std::string compares bytes as unsigned), and
// numbers keep their kind: unsigned 64-bit, signed 64-bit or double.
using Value = nlohmann::json;

// A JSON value whose object keys keep the order they were inserted in, for a
// record that is written with its fields in declared order.
using OrderedValue = nlohmann::ordered_json;

}  // namespace nyx::json
