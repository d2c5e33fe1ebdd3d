#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::json {

// What a second member with the same name in one object does.
enum class Duplicates : std::uint8_t {
  refuse,     // "duplicate field `x` at line {} column {}"
  keep_last,  // the later member replaces the earlier (a plain generic value)
};

struct ParseOptions {
  Duplicates duplicates = Duplicates::refuse;
  // Members of these names hold plain values inside a typed record (a tool
  // call's "input", say): repeated keys within them keep the last, whatever
  // `duplicates` says for the record around them.
  std::span<const std::string_view> plain_members = {};
  // Containers already open around the text (a value cut out of a larger
  // document): they count toward the nesting limit.
  int outer_depth = 0;
};

// Containers may nest this many levels minus one: the 128th level fails with
// "recursion limit exceeded". The reader never recurses deeper than this.
inline constexpr int kRecursionLimit = 128;

// Reads one complete JSON text. Only JSON white space (space, tab, line feed,
// carriage return) may stand around the value; anything else after it fails
// with "trailing characters". Numbers keep their kind as written: a
// non-negative integer is unsigned 64-bit, a negative one signed 64-bit, and
// anything with a fraction or an exponent, "-0", or an integer beyond 64 bits
// a double ("1e400" fails with "number out of range"). Strings must be valid
// UTF-8 ("invalid unicode code point"). Every failure is a json::Error with the
// reader's message and " at line {} column {}".
Value parse(std::string_view text, ParseOptions options = {});

}  // namespace nyx::json
