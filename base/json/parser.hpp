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
  // The member is kept as a repeat mark (is_repeat_mark): a record that reads
  // it as one of its fields refuses it with "duplicate field `x`", and one
  // that has no such field skips it, however often it was given.
  refuse_when_read,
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

// How record texts are read: a repeated known field is refused, repeated
// members that belong to no field are skipped.
inline constexpr ParseOptions kRecordParse{.duplicates = Duplicates::refuse_when_read};

// Whether `v` stands for a member given more than once (see
// Duplicates::refuse_when_read). Parsed text never yields such a value otherwise.
inline bool is_repeat_mark(const Value& v) { return v.is_discarded(); }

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
