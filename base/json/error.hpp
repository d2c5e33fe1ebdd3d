#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace nyx::json {

// A JSON read failure. The texts follow one rule:
//   - failures found while reading text (syntax, a key given twice, nesting too
//     deep, trailing characters) end with " at line {} column {}": the line
//     counts from 1, the column counts bytes from 1 (0 before the first byte
//     of a line, as for an empty text);
//   - failures found while mapping an already parsed value onto a record or a
//     typed field (missing field, invalid type, unknown variant, ...) carry no
//     position, because the value no longer knows where it came from.
class Error : public nyx::Error {
 public:
  explicit Error(std::string message) : nyx::Error(std::move(message)) {}
  Error(std::string_view reason, std::size_t line, std::size_t column);

  // 0 when the failure has no position.
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// How a found value is named in "invalid type"/"invalid value" messages:
// null, boolean `true`, integer `5`, integer `-1`, floating point `2.5`,
// string "a" (quoted and escaped), sequence, map.
std::string describe_unexpected(const Value& found);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// The mapping failures, in the reader's wording.
Error missing_field(std::string_view field);                          // missing field `x`
Error duplicate_field(std::string_view field);                        // duplicate field `x`
Error invalid_type(const Value& found, std::string_view expected);    // invalid type: {}, expected {}
Error invalid_value(const Value& found, std::string_view expected);   // invalid value: {}, expected {}
Error invalid_length(std::size_t length, std::string_view expected);  // invalid length {}, expected {}
// unknown variant `x`, expected one of `a`, `b` (or "there are no variants")
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
// unknown field `x`, expected one of `a`, `b` (or "there are no fields")
Error unknown_field(std::string_view field, std::span<const std::string_view> expected);

}  // namespace nyx::json
