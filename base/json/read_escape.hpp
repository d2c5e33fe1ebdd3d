#pragma once

#include <cstdint>
#include <string>

#include "base/text/hex_digit.hpp"
#include "base/text/utf8.hpp"

// The escape rules of JSON strings, shared by the tree reader and the stream
// chunk reader so that both accept exactly the same texts.
namespace nyx::json::detail {

enum class EscapeFault : std::uint8_t {
  none,
  eof,             // the text ends inside the escape
  invalid,         // not an escape letter, or not a hex digit
  lone_surrogate,  // a low surrogate first, or a high one not followed by a low
  unexpected_end,  // a high surrogate not followed by "\u"
};

struct EscapeEnd {
  const char* p;  // past the escape, or where the fault was seen
  EscapeFault fault;
};

// Four hex digits at `p`; `*value` holds them when there is no fault.
inline EscapeEnd read_hex4(const char* p, const char* end, std::uint32_t* value) {
  if (end - p < 4) return {end, EscapeFault::eof};
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = text::hex_value(*p++);
    if (h < 0) return {p, EscapeFault::invalid};
    n = (n << 4) | static_cast<std::uint32_t>(h);
  }
  *value = n;
  return {p, EscapeFault::none};
}

// Decodes the escape whose backslash stands just before `p` into `out`, a
// surrogate pair whole.
inline EscapeEnd read_escape(const char* p, const char* end, std::string& out) {
  if (p == end) return {p, EscapeFault::eof};
  switch (*p++) {
    case '"': out += '"'; return {p, EscapeFault::none};
    case '\\': out += '\\'; return {p, EscapeFault::none};
    case '/': out += '/'; return {p, EscapeFault::none};
    case 'b': out += '\b'; return {p, EscapeFault::none};
    case 'f': out += '\f'; return {p, EscapeFault::none};
    case 'n': out += '\n'; return {p, EscapeFault::none};
    case 'r': out += '\r'; return {p, EscapeFault::none};
    case 't': out += '\t'; return {p, EscapeFault::none};
    case 'u': break;
    default: return {p, EscapeFault::invalid};
  }
  std::uint32_t n = 0;
  EscapeEnd at = read_hex4(p, end, &n);
  if (at.fault != EscapeFault::none) return at;
  p = at.p;
  if (n >= 0xDC00 && n <= 0xDFFF) return {p, EscapeFault::lone_surrogate};
  if (n >= 0xD800 && n <= 0xDBFF) {
    if (p == end) return {p, EscapeFault::eof};
    if (*p++ != '\\') return {p, EscapeFault::unexpected_end};
    if (p == end) return {p, EscapeFault::eof};
    if (*p++ != 'u') return {p, EscapeFault::unexpected_end};
    std::uint32_t low = 0;
    at = read_hex4(p, end, &low);
    if (at.fault != EscapeFault::none) return at;
    p = at.p;
    if (low < 0xDC00 || low > 0xDFFF) return {p, EscapeFault::lone_surrogate};
    n = (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
  }
  text::append_utf8(out, n);
  return {p, EscapeFault::none};
}

}  // namespace nyx::json::detail
