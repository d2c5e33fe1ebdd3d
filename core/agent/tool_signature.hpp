#pragma once

#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::agent {

// Identifies a tool call across turns: the name, ":", and the SHA-256 (64
// lower-case hex digits) of the arguments as compact JSON with object keys in
// ascending order, so key order does not matter.
std::string tool_signature(std::string_view tool_name, const json::Value& arguments);

// SHA-256 hex of the reply with white space runs collapsed to one space, the
// ends trimmed and every letter lower-cased: two replies that differ only in
// case and spacing hash alike.
std::string incomplete_reply_hash(std::string_view reply);

}  // namespace nyx::agent
