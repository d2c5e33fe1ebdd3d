/*
 * Reads one JSON text into a Value by recursive descent. A single cursor moves forward through the
 * text: parse_value picks a branch from the next byte, and arrays and objects call back into it
 * for their contents. Every failure is thrown as an Error, and its line and column are worked out
 * only then, by scanning again from the start. The nesting budget and the duplicate rule are
 * parser state that is changed around a nested value and put back after it.
 */
#include "base/json/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "base/json/error.hpp"
#include "base/json/read_escape.hpp"
#include "base/json/scan.hpp"

namespace nyx::json {
namespace {

// Serves a single parse. A throw skips the steps that restore remaining_depth_ and duplicates_, so
// an instance that has failed must not be reused.
class Parser {
 public:
  // The budget is at least 1, so that the first container brings it to exactly 0 and fails when
  // the outer depth has used up the limit. Starting from 0 or less, the decrement would step past
  // the == 0 test. With outer_depth 127 or more, a scalar still parses but "[" does not.
  Parser(std::string_view text, ParseOptions options)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        options_(options),
        duplicates_(options.duplicates),
        remaining_depth_(std::max(1, kRecursionLimit - options.outer_depth)) {}

  Value parse_document() {
    Value out;
    parse_value(out);
    skip_ws();
    if (p_ != end_) peek_error("trailing characters");
    return out;
  }

 private:
  // The position of `at`: line from 1, column = bytes since the line start.
  [[noreturn]] void fail(std::string_view reason, const char* at) const {
    // The byte at `at` is not counted, so the column equals the bytes passed on that line.
    // peek_error passes one byte further to include the offending one: in "[1,]" the bracket has
    // offset 3 and is reported as column 4.
    std::size_t line = 1, column = 0;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    throw Error(reason, line, column);
  }
  // A failure at what has been consumed so far.
  [[noreturn]] void error(std::string_view reason) const { fail(reason, p_); }
  // A failure at the next, not yet consumed byte.
  [[noreturn]] void peek_error(std::string_view reason) const { fail(reason, p_ < end_ ? p_ + 1 : end_); }

  bool is_plain_member(std::string_view key) const {
    for (std::string_view name : options_.plain_members) {
      if (name == key) return true;
    }
    return false;
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  void parse_value(Value& out) {
    skip_ws();
    if (p_ == end_) peek_error("EOF while parsing a value");
    switch (*p_) {
      case 'n':
        ++p_;
        parse_ident("ull");
        out = nullptr;
        return;
      case 't':
        ++p_;
        parse_ident("rue");
        out = true;
        return;
      case 'f':
        ++p_;
        parse_ident("alse");
        out = false;
        return;
      case '-':
        ++p_;
        parse_number(out, false);
        return;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': parse_number(out, true); return;
      case '"': {
        ++p_;
        // The value becomes an empty string first, so the text is decoded straight into its own
        // storage.
        out = Value::value_t::string;
        parse_string(*out.get_ptr<std::string*>());
        return;
      }
      case '[':
        // Tested before the bracket is consumed, so peek_error points at it. From a budget of 128,
        // 127 nested containers pass and the 128th reaches 0.
        if (--remaining_depth_ == 0) peek_error("recursion limit exceeded");
        ++p_;
        parse_array(out);
        ++remaining_depth_;
        return;
      case '{':
        if (--remaining_depth_ == 0) peek_error("recursion limit exceeded");
        ++p_;
        parse_object(out);
        ++remaining_depth_;
        return;
      default: peek_error("expected value");
    }
  }

  // The first letter is already consumed. A mismatching byte is consumed before the failure and so
  // counts in the column: "nulx" fails at column 4. What follows a complete word is left to the
  // caller to check.
  void parse_ident(const char* rest) {
    for (; *rest; ++rest) {
      if (p_ == end_) error("EOF while parsing a value");
      if (*p_++ != *rest) error("expected ident");
    }
  }

  void parse_array(Value& out) {
    out = Value::value_t::array;
    auto& arr = *out.get_ptr<Value::array_t*>();
    bool first = true;
    for (;;) {
      skip_ws();
      if (p_ == end_) peek_error("EOF while parsing a list");
      if (*p_ == ']') break;
      if (first) {
        first = false;
      } else if (*p_ == ',') {
        ++p_;
        // Skipping white space here lets "[1, ]" be reported as a trailing comma as well.
        skip_ws();
        if (p_ == end_) peek_error("EOF while parsing a value");
        if (*p_ == ']') peek_error("trailing comma");
      } else {
        peek_error("expected `,` or `]`");
      }
      // The element is parsed in place. The reference stays valid because the nested call works on
      // this element and does not grow arr.
      arr.emplace_back();
      parse_value(arr.back());
    }
    ++p_;
  }

  void parse_object(Value& out) {
    out = Value::value_t::object;
    auto& obj = *out.get_ptr<Value::object_t*>();
    bool first = true;
    std::string key;
    for (;;) {
      skip_ws();
      if (p_ == end_) peek_error("EOF while parsing an object");
      if (*p_ == '}') break;
      // A comma before the first member is not consumed here; it fails below as "key must be a
      // string".
      if (*p_ == ',' && !first) {
        ++p_;
        skip_ws();
      } else if (first) {
        first = false;
      } else {
        peek_error("expected `,` or `}`");
      }
      if (p_ == end_) peek_error("EOF while parsing a value");
      if (*p_ == '}') peek_error("trailing comma");
      if (*p_ != '"') peek_error("key must be a string");
      ++p_;
      // parse_string appends, so the buffer shared by all keys of this object must be emptied
      // first.
      key.clear();
      parse_string(key);
      // Kept so that a duplicate is reported right after its closing quote, although the cursor
      // has passed the colon by then.
      const char* key_end = p_;
      skip_ws();
      if (p_ == end_) peek_error("EOF while parsing an object");
      if (*p_ != ':') peek_error("expected `:`");
      ++p_;
      // An existing entry is left untouched and returned, which lets the duplicate rule decide
      // what happens to it.
      auto [it, inserted] = obj.try_emplace(key);
      if (!inserted) {
        if (duplicates_ == Duplicates::refuse) {
          fail(fmt::format("duplicate field `{}`", key), key_end);
        }
        if (duplicates_ == Duplicates::refuse_when_read) {
          // The value must still be well-formed; what it holds is never read.
          Value repeated;
          parse_member_value(key, repeated);
          // The mark replaces the earlier value; a third occurrence comes through here again and
          // leaves the mark in place.
          it->second = Value(Value::value_t::discarded);
          continue;
        }
        it->second = nullptr;
      }
      parse_member_value(key, it->second);
    }
    ++p_;
  }

  // A plain member's value keeps the last of repeated keys inside it.
  void parse_member_value(const std::string& key, Value& out) {
    // Under keep_last there is nothing to relax, so the name lookup is skipped. The old rule is
    // put back after the value, which keeps the following siblings strict.
    if (duplicates_ != Duplicates::keep_last && is_plain_member(key)) {
      const Duplicates around = duplicates_;
      duplicates_ = Duplicates::keep_last;
      parse_value(out);
      duplicates_ = around;
    } else {
      parse_value(out);
    }
  }

  // After the opening quote; leaves p_ after the closing quote.
  void parse_string(std::string& out) {
    // Start of the bytes not yet copied. Plain text and valid UTF-8 stay in the run and are
    // appended in one piece at the next escape or closing quote.
    const char* run = p_;
    for (;;) {
      p_ = detail::skip_plain(p_, end_);
      if (p_ == end_) error("EOF while parsing a string");
      auto c = static_cast<unsigned char>(*p_);
      if (c >= 0x80) {
        int n = detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                      reinterpret_cast<const unsigned char*>(end_));
        // One byte is consumed before failing, so the column names the first byte of the bad
        // sequence however long it is.
        if (n < 0) {
          ++p_;
          error("invalid unicode code point");
        }
        p_ += n;
      } else if (c == '"') {
        out.append(run, p_ - run);
        ++p_;
        return;
      } else if (c == '\\') {
        out.append(run, p_ - run);
        ++p_;
        parse_escape(out);
        run = p_;
      } else if (c < 0x20) {
        ++p_;
        error("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        ++p_;
      }
    }
  }

  void parse_escape(std::string& out) {
    const detail::EscapeEnd at = detail::read_escape(p_, end_, out);
    // The cursor moves before the fault is examined, so the error position is where the escape
    // reader stopped.
    p_ = at.p;
    switch (at.fault) {
      case detail::EscapeFault::none: return;
      case detail::EscapeFault::eof: error("EOF while parsing a string");
      case detail::EscapeFault::invalid: error("invalid escape");
      case detail::EscapeFault::lone_surrogate: error("lone leading surrogate in hex escape");
      case detail::EscapeFault::unexpected_end: error("unexpected end of hex escape");
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // At the first digit; the sign, if any, is consumed and starts the lexeme.
  void parse_number(Value& out, bool positive) {
    const char* start = positive ? p_ : p_ - 1;
    if (p_ == end_) error("EOF while parsing a value");
    char c = *p_++;
    std::uint64_t significand = 0;
    bool overflow = false;
    if (c == '0') {
      if (p_ < end_ && is_digit(*p_)) peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
      significand = static_cast<std::uint64_t>(c - '0');
      while (p_ < end_ && is_digit(*p_)) {
        auto d = static_cast<std::uint64_t>(*p_ - '0');
        // Tests whether significand * 10 + d would pass UINT64_MAX without computing it. After
        // 1844674407370955161 a 5 still fits, since (UINT64_MAX - 5) / 10 is that same number; a 6
        // gives a bound one lower and overflows. The remaining digits are still consumed, because
        // the whole lexeme then goes to parse_double.
        if (!overflow && significand > (UINT64_MAX - d) / 10) overflow = true;
        if (!overflow) significand = significand * 10 + d;
        ++p_;
      }
    } else {
      error("invalid number");
    }
    bool is_float = overflow;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      const char* digits = p_;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      if (p_ == digits) {
        if (p_ < end_) peek_error("invalid number");
        peek_error("EOF while parsing a value");
      }
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) error("EOF while parsing a value");
      if (!is_digit(*p_++)) error("invalid number");
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (!is_float) {
      if (positive) {
        out = significand;
        return;
      }
      // An integer zero has no sign, so "-0" is kept as a double.
      if (significand == 0) {
        out = -0.0;
        return;
      }
      // INT64_MAX + 1 is the magnitude of INT64_MIN. The unsigned subtraction wraps to the bit
      // pattern of the negative number, so 9223372036854775808 becomes INT64_MIN; anything larger
      // falls through to a double.
      if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = static_cast<std::int64_t>(0 - significand);
        return;
      }
    }
    out = parse_double(start, p_);
  }

  double parse_double(const char* start, const char* end) {
    double d = 0;
    auto r = std::from_chars(start, end, d);
    // from_chars reports values too large and too small with the same code and leaves d unchanged,
    // so the text itself must tell them apart. Too small becomes a zero that keeps the sign.
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude_is_large(start, end)) error("number out of range");
      return *start == '-' ? -0.0 : 0.0;
    }
    return d;
  }

  // For a lexeme whose value does not fit a double: whether it is too large
  // rather than too small, from the position of its first significant digit.
  static bool magnitude_is_large(const char* p, const char* end) {
    if (*p == '-') ++p;
    long long lead = 0;  // decimal exponent of the first significant digit, plus one
    bool found = false;
    long long int_digits = 0;
    for (; p < end && is_digit(*p); ++p) {
      if (found || *p != '0') {
        found = true;
        ++int_digits;
      }
    }
    if (found) {
      lead = int_digits;
    } else if (p < end && *p == '.') {
      ++p;
      long long zeros = 0;
      while (p < end && *p == '0') {
        ++zeros;
        ++p;
      }
      lead = -zeros;
    }
    while (p < end && *p != 'e' && *p != 'E') ++p;
    long long exp = 0;
    if (p < end) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      // The cap keeps an exponent of many digits from overflowing long long.
      for (; p < end; ++p) exp = std::min(exp * 10 + (*p - '0'), 1LL << 40);
      if (neg) exp = -exp;
    }
    // Out-of-range values lie far from 1 on either side, so the sign of the decimal exponent is
    // enough. "1e400" gives 1 + 400, which is large; "0.001e-400" gives -2 - 400, which is small.
    return lead + exp > 0;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  // plain_members is a borrowed span, so the caller's names must live until the parse ends.
  ParseOptions options_;
  Duplicates duplicates_;  // the rule in force where the reader stands
  // Containers that may still be opened, plus one.
  int remaining_depth_;
};

}  // namespace

Value parse(std::string_view text, ParseOptions options) { return Parser(text, options).parse_document(); }

}  // namespace nyx::json
