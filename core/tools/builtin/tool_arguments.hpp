#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"

// Reading the members of a built-in tool's arguments. The tools check their
// own arguments whatever the registry's schema check did, so every reader
// accepts any JSON value: arguments that are not an object have no members.
// A reader that refuses a value throws ToolArgumentError, whose message is the
// failed output the model sees.
namespace nyx::tools::builtin {

class ToolArgumentError : public Error {
 public:
  using Error::Error;
};

// The member, or null when it is absent (a JSON null is present).
const json::Value* find_argument(const json::Value& arguments, std::string_view key);

// A JSON string, else "{key} parameter is required" (absent, null or any
// other type). An empty string is given back.
std::string required_string(const json::Value& arguments, std::string_view key);

// The text when the member is a JSON string; nothing when it is absent or of
// another type (callers that fall back to a default read such members so).
std::optional<std::string> string_if_given(const json::Value& arguments, std::string_view key);

// The value when the member is a JSON integer that is not negative; nothing
// otherwise (absent, null, negative, a float such as 2.0 or -0, a string).
std::optional<std::uint64_t> unsigned_if_given(const json::Value& arguments, std::string_view key);

// Absent: nothing. Present: a JSON integer from `minimum` to 2^64-1, else
// ToolArgumentError with `message` (null, floats, negatives, strings and
// values below the minimum are all refused).
std::optional<std::uint64_t> optional_unsigned(const json::Value& arguments, std::string_view key,
                                               std::uint64_t minimum, std::string_view message);

// True exactly when the member is the JSON value true ("true" as a string,
// 1 and absence are all false).
bool is_true(const json::Value& arguments, std::string_view key);

}  // namespace nyx::tools::builtin
