#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/same_json.hpp"
#include "base/json/signed_exponent.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

// The pieces every state-graph text is written from: compact, in one pass
// into one buffer, doubles as "1e+16".
namespace nyx::state_graph {

using json::Value;

namespace text {

inline void string(std::string& out, std::string_view s) { json::append_string(out, s); }

inline void u64(std::string& out, std::uint64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

inline void value(std::string& out, const Value& v) { json::append_signed_exponent(out, v); }

}  // namespace text

// Data compare by kind too: 1 is not 1.0.
using json::same_json;

}  // namespace nyx::state_graph
