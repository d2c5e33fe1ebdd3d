#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

// UTF-8 codec over std::string. Text in this code base is UTF-8 in std::string;
// these functions validate it, walk it by Unicode scalar value and encode
// scalars. Whenever a function meets bytes that are not valid UTF-8 it treats
// each maximal invalid subpart as one U+FFFD, the same policy as the lossy
// decoder, so counts and iteration agree with the lossy text.
namespace nyx::text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// One step of decoding at a byte position.
struct DecodedChar {
  char32_t value;       // the scalar, or U+FFFD when !valid
  std::uint8_t length;  // bytes taken: the character, or the maximal invalid subpart (>= 1)
  bool valid;
  // Not valid only because the input ends inside a well-formed prefix of a character
  // (the rest may arrive in a later chunk).
  bool incomplete;
};

// Decodes the character starting at `pos` (< s.size()).
DecodedChar decode_char(std::string_view s, std::size_t pos);

// Decodes the character at `pos` and moves `pos` past it (or past the invalid subpart).
inline char32_t next_char(std::string_view s, std::size_t& pos) {
  DecodedChar d = decode_char(s, pos);
  pos += d.length;
  return d.value;
}

// Length of the longest valid UTF-8 prefix (s.size() when all of it is valid).
std::size_t utf8_valid_up_to(std::string_view s);
inline bool is_valid_utf8(std::string_view s) { return utf8_valid_up_to(s) == s.size(); }

// Surrogates and values above U+10FFFF are not scalar values.
constexpr bool is_scalar_value(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Appends the UTF-8 form of `c`; a non-scalar value is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
inline std::string encode_utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Number of Unicode scalar values (each invalid subpart counts as one).
std::size_t char_count(std::string_view s);

// The longest prefix of `s` holding at most `max_chars` scalar values (each
// invalid subpart counts as one), so a cut never splits a character.
std::string_view first_chars(std::string_view s, std::size_t max_chars);

// Whole-text conversions; invalid input decodes lossily, non-scalars encode as U+FFFD.
std::u32string to_utf32(std::string_view s);
std::string to_utf8(std::u32string_view s);

// The scalar values of a UTF-8 text, in order: `for (char32_t c : chars(s))`.
// The text must outlive the view.
class Chars {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = char32_t;

    iterator() = default;
    iterator(std::string_view s, std::size_t pos) : s_(s), pos_(pos) {}

    char32_t operator*() const { return decode_char(s_, pos_).value; }
    iterator& operator++() {
      pos_ += decode_char(s_, pos_).length;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return pos_ == other.pos_; }

    // Byte offset of the current character in the text.
    std::size_t byte_offset() const { return pos_; }

   private:
    std::string_view s_;
    std::size_t pos_ = 0;
  };

  explicit Chars(std::string_view s) : s_(s) {}
  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

static_assert(std::forward_iterator<Chars::iterator>);

inline Chars chars(std::string_view s) { return Chars(s); }

}  // namespace nyx::text
