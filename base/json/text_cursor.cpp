/*
 * Keeps a position and a nesting depth over a text and moves them token by token, throwing an
 * Error with a line and column at the first fault. Callers pair open with close and call next_key
 * or next_element between them, passing the same `first` flag through the loop. Whole values are
 * not parsed here: value_end finds where one stops, parse reads that slice, and parse_slice turns
 * a position inside the slice into one in the full text.
 */
#include "base/json/text_cursor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace nyx::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The message of `e` without its " at line {} column {}".
std::string_view bare_reason(const Error& e) {
  std::string_view what = e.what();
  if (e.line() == 0) return what;
  const std::string suffix = fmt::format(" at line {} column {}", e.line(), e.column());
  if (what.ends_with(suffix)) what.remove_suffix(suffix.size());
  return what;
}

// The byte offset inside `slice` that a line and column name.
std::size_t offset_of(std::string_view slice, std::size_t line, std::size_t column) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t nl = slice.find('\n', start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::min(start + column, slice.size());
}

}  // namespace

void TextCursor::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++pos_;
  }
}

void TextCursor::fail_at(std::string_view reason, std::size_t offset) const {
  // Columns count the bytes consumed since the last newline, so offset 0 is column 0, and a
  // newline just read gives column 0 of the next line.
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  throw Error(reason, line, column);
}

void TextCursor::peek_error(std::string_view reason) const {
  // Counts the offending byte as read: in `[1 2]` the cursor stops at offset 3 and the failure
  // names column 4.
  fail_at(reason, at_end() ? text_.size() : pos_ + 1);
}

void TextCursor::fail_here(const Error& e) const {
  if (e.line() != 0) throw e;
  error(e.what());
}

void TextCursor::open() {
  // Checked before anything moves, so the failure names the bracket that would go too deep.
  if (depth_ + 1 >= kRecursionLimit) peek_error("recursion limit exceeded");
  ++depth_;
  ++pos_;
}

void TextCursor::close() {
  --depth_;
  ++pos_;
}

bool TextCursor::next_element(bool& first) {
  skip_ws();
  if (at_end()) peek_error("EOF while parsing a list");
  if (peek() == ']') return false;
  if (first) {
    first = false;
  } else if (peek() == ',') {
    ++pos_;
    skip_ws();
    if (at_end()) peek_error("EOF while parsing a value");
    if (peek() == ']') peek_error("trailing comma");
  } else {
    peek_error("expected `,` or `]`");
  }
  return true;
}

std::optional<std::string> TextCursor::next_key(bool& first, std::size_t& key_end) {
  skip_ws();
  if (at_end()) peek_error("EOF while parsing an object");
  if (peek() == '}') return std::nullopt;
  if (peek() == ',' && !first) {
    ++pos_;
    skip_ws();
  } else if (first) {
    first = false;
  } else {
    peek_error("expected `,` or `}`");
  }
  if (at_end()) peek_error("EOF while parsing a value");
  if (peek() == '}') peek_error("trailing comma");
  if (peek() != '"') peek_error("key must be a string");
  const std::size_t start = pos_;
  const std::size_t end = value_end(start);
  // Parsing the quoted slice decodes its escapes, so the returned key can be compared with plain
  // names.
  Value key = parse_slice(start, end, {});
  pos_ = end;
  key_end = pos_;
  return std::move(key.get_ref<std::string&>());
}

void TextCursor::end_sequence() {
  skip_ws();
  if (at_end()) peek_error("EOF while parsing a list");
  if (peek() == ']') {
    close();
    return;
  }
  if (peek() == ',') {
    ++pos_;
    skip_ws();
    if (peek() == ']') peek_error("trailing comma");
  }
  peek_error("trailing characters");
}

void TextCursor::colon() {
  skip_ws();
  if (at_end()) peek_error("EOF while parsing an object");
  if (peek() != ':') peek_error("expected `:`");
  ++pos_;
}

Value TextCursor::value(ParseOptions options) {
  skip_ws();
  options.outer_depth = depth_;
  const std::size_t start = pos_;
  const std::size_t end = value_end(start);
  std::optional<Error> alone;
  try {
    Value v = parse_slice(start, end, options);
    pos_ = end;
    return v;
  } catch (const Error& e) {
    // Only a number that is not last in the text has a following byte that could change the
    // failure. `end` is tested first because `start` may itself be at the end of the text, where
    // there is no byte to look at.
    if (end >= text_.size() || (text_[start] != '-' && !is_digit(text_[start]))) throw;
    alone = e;
  }
  // A number's fault may lie in the byte after it ("1." then "x"): read it
  // again with that byte, whose failure stands unless it merely follows.
  try {
    parse_slice(start, end + 1, options);
  } catch (const Error& e) {
    if (bare_reason(e) != "trailing characters") throw;
  }
  throw *alone;
}

Value TextCursor::scalar(std::string_view expected) {
  skip_ws();
  if (peek() == '[' || peek() == '{') invalid_type_here(expected);
  return value();
}

void TextCursor::invalid_type_here(std::string_view expected) {
  skip_ws();
  if (peek() == '[') error(fmt::format("invalid type: sequence, expected {}", expected));
  if (peek() == '{') error(fmt::format("invalid type: map, expected {}", expected));
  // A scalar is consumed first, so its failure is placed after it, while a container's is placed
  // before its bracket.
  const Value found = value();
  error(invalid_type(found, expected).what());
}

void TextCursor::settle(char closer) {
  skip_ws();
  if (peek() == closer) {
    ++pos_;
  } else if (closer == ']' && peek() == ',') {
    ++pos_;
    skip_ws();
  }
}

std::size_t TextCursor::value_end(std::size_t s) const {
  const std::size_t n = text_.size();
  if (s >= n) return n;
  auto string_end = [&](std::size_t i) {  // i after the opening quote
    while (i < n) {
      if (text_[i] == '\\') {
        // Steps over the escaped byte, so an escaped quote does not end the string. A lone
        // backslash at the end overshoots `n`, and the result is then `n`.
        i += 2;
      } else if (text_[i] == '"') {
        return i + 1;
      } else {
        ++i;
      }
    }
    return n;
  };
  switch (text_[s]) {
    case '"': return string_end(s + 1);
    case '[':
    case '{': {
      // Both kinds of bracket share one count; whether they match is left to parse.
      int depth = 0;
      for (std::size_t i = s; i < n;) {
        const char c = text_[i];
        if (c == '"') {
          i = string_end(i + 1);
          continue;
        }
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth == 0) return i + 1;
        ++i;
      }
      return n;
    }
    case 'n':
    // Takes the length of the literal without checking its letters, leaving a misspelling to
    // parse.
    case 't': return std::min(s + 4, n);
    case 'f': return std::min(s + 5, n);
    default: break;
  }
  if (text_[s] != '-' && !is_digit(text_[s])) return s + 1;
  // Looser than a JSON number: `1.` and `-` are taken whole, so that parse judges the entire run.
  std::size_t i = s;
  if (text_[i] == '-') ++i;
  while (i < n && is_digit(text_[i])) ++i;
  if (i < n && text_[i] == '.') {
    ++i;
    while (i < n && is_digit(text_[i])) ++i;
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    while (i < n && is_digit(text_[i])) ++i;
  }
  return i;
}

Value TextCursor::parse_slice(std::size_t start, std::size_t end, ParseOptions options) const {
  const std::string_view slice = text_.substr(start, end - start);
  try {
    return parse(slice, options);
  } catch (const Error& e) {
    fail_at(bare_reason(e), start + offset_of(slice, e.line(), e.column()));
  }
}

}  // namespace nyx::json
