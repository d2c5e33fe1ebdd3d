/*
 * Turns JSON values and streamed writer calls into text, and counts the length of such text
 * without keeping it. Whole values are walked recursively, in compact or pretty form, while Writer
 * puts out one piece per call and tracks the open containers to place commas and line breaks.
 * CountingWriter takes the same decisions but adds up sizes, so a change to the compact layout
 * must be made on both sides. Strings go through one escaping pass for writing and measuring;
 * floats are measured by being written into a buffer.
 */
#include "base/json/writer.hpp"

#include <array>
#include <charconv>

#include "base/json/number_format.hpp"
#include "base/json/scan.hpp"

namespace nyx::json {
namespace {

// For each byte: 0 when written as it is, otherwise the letter after the
// backslash ('u' for the \u00XX form).
constexpr auto kEscape = [] {
  // Starts as all zeros, so bytes not set below, 0x7F among them, are written as they are.
  std::array<char, 256> t{};
  // Has to come before the named escapes, which overwrite 'u' for \b, \t, \n, \f and \r.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// One pass over a string's content (its quotes are the caller's): plain
// runs are handed on whole, escapes as they come, and each maximal invalid
// UTF-8 subpart replaced with U+FFFD. `put(p, n)` takes every piece, so
// writing and measuring cannot disagree.
template <class Put>
void escape_content(const char* p, const char* end, Put&& put) {
  // Start of the bytes already accepted but not yet handed to `put`; `p` runs ahead of it.
  const char* run = p;
  while (p < end) {
    p = detail::skip_plain(p, end);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      int n = detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                    reinterpret_cast<const unsigned char*>(end));
      if (n > 0) {
        // A well-formed sequence joins the current run, so text without escapes goes out in one
        // piece.
        p += n;
        continue;
      }
      put(run, p - run);
      put("\xEF\xBF\xBD", 3);
      // `n` is minus the length of the bad part. For "a\xE2\x82z" it is -2: "a" goes out, then one
      // U+FFFD, and the new run starts at "z".
      p += -n;
      run = p;
      continue;
    }
    char e = kEscape[c];
    // The scan may stop at a byte that needs no escape; it stays in the run, and stepping over it
    // keeps the loop moving.
    if (e == 0) {
      ++p;
      continue;
    }
    put(run, p - run);
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      put(buf, 6);
    } else {
      char buf[2] = {'\\', e};
      put(buf, 2);
    }
    run = ++p;
  }
  // Hands on what follows the last escape, or the whole text when there was none.
  put(run, p - run);
}

void append_escaped(std::string& out, const char* p, const char* end) {
  out += '"';
  escape_content(p, end, [&out](const char* s, std::ptrdiff_t n) { out.append(s, n); });
  out += '"';
}

void append_int(std::string& out, std::int64_t v) {
  // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
  // characters, so to_chars cannot run out of room and its error code is not looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr - buf);
}

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr - buf);
}

void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Expects anything but an object or array: both callers deal with those first, and here they would
// fall into the default and come out as null.
template <class J>
void append_scalar(std::string& out, const J& v) {
  using T = typename J::value_t;
  switch (v.type()) {
    case T::boolean:
      if (v.template get<bool>()) {
        out.append("true", 4);
      } else {
        out.append("false", 5);
      }
      return;
    case T::number_integer: append_int(out, v.template get<std::int64_t>()); return;
    case T::number_unsigned: append_uint(out, v.template get<std::uint64_t>()); return;
    case T::number_float: append_f64(out, v.template get<double>()); return;
    case T::string: append_string(out, v.template get_ref<const std::string&>()); return;
    // Stays on one line in pretty style too, since no depth is passed in.
    case T::binary: {
      // Bytes as the sequence of their values.
      out += '[';
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        append_uint(out, b);
      }
      out += ']';
      return;
    }
    default: out.append("null", 4); return;
  }
}

template <class J>
void append_compact(std::string& out, const J& v) {
  using T = typename J::value_t;
  if (v.type() == T::object) {
    out += '{';
    bool first = true;
    for (const auto& [k, member] : v.template get_ref<const typename J::object_t&>()) {
      if (!first) out += ',';
      first = false;
      append_string(out, k);
      out += ':';
      append_compact(out, member);
    }
    out += '}';
  } else if (v.type() == T::array) {
    out += '[';
    bool first = true;
    for (const auto& item : v.template get_ref<const typename J::array_t&>()) {
      if (!first) out += ',';
      first = false;
      append_compact(out, item);
    }
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

// Goes by the argument's own type, so callers must keep signed and unsigned apart as append_scalar
// does.
std::size_t integer_length(auto v) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

// The size of append_compact's text, counted without writing it (but for
// floats, laid out in a small buffer).
template <class J>
std::size_t compact_length(const J& v) {
  using T = typename J::value_t;
  switch (v.type()) {
    case T::object: {
      const auto& members = v.template get_ref<const typename J::object_t&>();
      // Two braces plus a comma between members. Without the test for empty, size() - 1 would wrap
      // round and {} would count as 1.
      std::size_t n = 2 + (members.empty() ? 0 : members.size() - 1);
      // The 1 is the colon: {"a":1} counts 2 + 3 + 1 + 1 = 7.
      for (const auto& [k, member] : members) n += string_length(k) + 1 + compact_length(member);
      return n;
    }
    case T::array: {
      const auto& items = v.template get_ref<const typename J::array_t&>();
      std::size_t n = 2 + (items.empty() ? 0 : items.size() - 1);
      for (const auto& item : items) n += compact_length(item);
      return n;
    }
    case T::boolean: return v.template get<bool>() ? 4 : 5;
    case T::number_integer: return integer_length(v.template get<std::int64_t>());
    case T::number_unsigned: return integer_length(v.template get<std::uint64_t>());
    // Uses the same layout function as the writer, so a NaN is measured by the text that is
    // written for it.
    case T::number_float: {
      std::string text;
      append_f64(text, v.template get<double>());
      return text.size();
    }
    case T::string: return string_length(v.template get_ref<const std::string&>());
    case T::binary: {
      const auto& bytes = v.get_binary();
      std::size_t n = 2 + (bytes.empty() ? 0 : bytes.size() - 1);
      // The bytes 0, 9, 10 and 255 give 1 + 1 + 2 + 3 digits, with 5 for brackets and commas: 12,
      // the size of [0,9,10,255].
      for (auto b : bytes) n += integer_length(static_cast<unsigned>(b));
      return n;
    }
    default: return 4;
  }
}

// `depth` is the level of the line on which `v` begins. Members go one level deeper and the
// closing bracket returns to `depth`; the caller has already placed the start of the value.
template <class J>
void append_pretty(std::string& out, const J& v, int depth) {
  using T = typename J::value_t;
  if (v.type() == T::object) {
    const auto& obj = v.template get_ref<const typename J::object_t&>();
    out += '{';
    // Returns before any line break, which keeps an empty object as "{}".
    if (obj.empty()) {
      out += '}';
      return;
    }
    bool first = true;
    for (const auto& [k, member] : obj) {
      if (!first) out += ',';
      first = false;
      indent(out, depth + 1);
      append_string(out, k);
      out.append(": ", 2);
      append_pretty(out, member, depth + 1);
    }
    indent(out, depth);
    out += '}';
  } else if (v.type() == T::array) {
    const auto& arr = v.template get_ref<const typename J::array_t&>();
    out += '[';
    if (arr.empty()) {
      out += ']';
      return;
    }
    bool first = true;
    for (const auto& item : arr) {
      if (!first) out += ',';
      first = false;
      indent(out, depth + 1);
      append_pretty(out, item, depth + 1);
    }
    indent(out, depth);
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

template <class J>
void append_any(std::string& out, const J& v, Style style, int depth) {
  if (style == Style::compact) {
    append_compact(out, v);
  } else {
    append_pretty(out, v, depth);
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  append_escaped(out, text.data(), text.data() + text.size());
}

// Runs the writer's own escaping pass but adds up the lengths: "a" followed by a line feed gives 2
// + 1 + 2 = 5. An invalid part counts as the 3 bytes of U+FFFD, whatever its own length.
std::size_t string_length(std::string_view text) {
  std::size_t n = 2;  // the quotes
  escape_content(text.data(), text.data() + text.size(),
                 [&n](const char*, std::ptrdiff_t len) { n += static_cast<std::size_t>(len); });
  return n;
}

void append(std::string& out, const Value& value, Style style) { append_any(out, value, style, 0); }
void append(std::string& out, const OrderedValue& value, Style style) { append_any(out, value, style, 0); }

namespace {

// Texts are first written into a buffer kept per thread, whose pages are
// already mapped, and then copied once into a string of the exact size: that
// is cheaper than growing a fresh string by doubling. Buffers that grew past
// this size are given back rather than kept.
constexpr std::size_t kKeptScratch = std::size_t{8} << 20;

template <class J>
std::string render(const J& value, Style style) {
  // One buffer per thread for each of the two value types. Clearing on entry also drops what a
  // call that ended in an exception left behind.
  thread_local std::string scratch;
  scratch.clear();
  append_any(scratch, value, style, 0);
  // The copy has to be made before the swap below, which empties the buffer.
  std::string out(scratch);
  if (scratch.capacity() > kKeptScratch) std::string().swap(scratch);
  return out;
}

}  // namespace

std::string to_string(const Value& value) { return render(value, Style::compact); }
std::string to_string(const OrderedValue& value) { return render(value, Style::compact); }
std::string to_string_pretty(const Value& value) { return render(value, Style::pretty); }
std::string to_string_pretty(const OrderedValue& value) { return render(value, Style::pretty); }

// Runs ahead of each key and value to write what separates it from the one before. A value right
// after its key gets nothing, as key() has already placed the comma and line break. At top level
// nothing is written either, so two values in a row are not separated.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (style_ == Style::pretty) indent(out_, static_cast<int>(has_items_.size()));
}

Writer& Writer::begin_object() {
  // Comes before the push, because the comma belongs to the enclosing container and not to the new
  // one.
  before_value();
  out_ += '{';
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  // Read before the pop discards it; there must be an open container, as back() on an empty vector
  // is undefined. In pretty style a container that had members closes on a line of its own, at the
  // level left after the pop.
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && style_ == Style::pretty) indent(out_, static_cast<int>(has_items_.size()));
  out_ += '}';
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && style_ == Style::pretty) indent(out_, static_cast<int>(has_items_.size()));
  out_ += ']';
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  if (style_ == Style::pretty) {
    out_.append(": ", 2);
  } else {
    out_ += ':';
  }
  // Set last: before_value() above would clear it, and the member's value would then get a comma
  // of its own.
  after_key_ = true;
  return *this;
}

Writer& Writer::raw_value(std::string_view json_text) {
  // Adds just the separator. The text is neither parsed nor indented anew, so line breaks inside
  // it keep the indentation they came with.
  before_value();
  out_.append(json_text);
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null", 4);
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  if (b) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  return *this;
}

Writer& Writer::value(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}

Writer& Writer::value(std::int64_t v) {
  before_value();
  append_int(out_, v);
  return *this;
}

Writer& Writer::value(std::uint64_t v) {
  before_value();
  append_uint(out_, v);
  return *this;
}

Writer& Writer::value(double v) {
  before_value();
  append_f64(out_, v);
  return *this;
}

// Kept apart from the double overload: 0.72f comes out as 0.72 here, but as 0.7200000286102295
// once widened.
Writer& Writer::value(float v) {
  before_value();
  append_f32(out_, v);
  return *this;
}

Writer& Writer::value(const Value& v) {
  before_value();
  // Passing the number of open containers lets a nested value carry on the indentation: inside one
  // open object its members stand at four spaces and its closing brace at two.
  append_any(out_, v, style_, static_cast<int>(has_items_.size()));
  return *this;
}

Writer& Writer::value(const OrderedValue& v) {
  before_value();
  append_any(out_, v, style_, static_cast<int>(has_items_.size()));
  return *this;
}

namespace {
// Must equal the number of bits in has_items_; containers from this index on use deeper_.
constexpr std::size_t kBitDepth = 64;
}  // namespace

// Mirrors Writer::before_value() for compact text, so the comma is all there is to count. The zero
// test has to come first, or depth_ - 1 would wrap.
void CountingWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  const std::size_t at = depth_ - 1;
  if (at < kBitDepth) {
    const std::uint64_t bit = std::uint64_t{1} << at;
    if (has_items_ & bit) ++size_;  // the comma
    has_items_ |= bit;
  } else {
    if (deeper_.back()) ++size_;
    deeper_.back() = true;
  }
}

CountingWriter& CountingWriter::open() {
  before_value();
  ++size_;
  if (depth_ < kBitDepth) {
    // close() leaves the bit as it was, so an earlier container at this level may have set it. In
    // [[1],[2]] the second inner array would otherwise count a comma before 2.
    has_items_ &= ~(std::uint64_t{1} << depth_);
  } else {
    deeper_.push_back(false);
  }
  ++depth_;
  return *this;
}

CountingWriter& CountingWriter::close() {
  // Lowered first, so that depth_ is the index open() used for this container and the same
  // comparison finds its state. Needs a matching open(), as depth_ is unsigned.
  --depth_;
  if (depth_ >= kBitDepth) deeper_.pop_back();
  ++size_;
  return *this;
}

CountingWriter& CountingWriter::key(std::string_view name) {
  before_value();
  size_ += string_length(name) + 1;  // and the colon
  after_key_ = true;
  return *this;
}

CountingWriter& CountingWriter::value(std::int64_t v) { return add(integer_length(v)); }
CountingWriter& CountingWriter::value(std::uint64_t v) { return add(integer_length(v)); }

CountingWriter& CountingWriter::value(const Value& v) { return add(compact_length(v)); }
CountingWriter& CountingWriter::value(const OrderedValue& v) { return add(compact_length(v)); }

// Takes a function and an untyped pointer rather than being a template, so all measured types
// share one buffer per thread.
std::size_t CountingWriter::written_size(void (*write)(Writer&, const void*), const void* what) {
  // One buffer per thread, pages already mapped; a value written while it is
  // in use (a record that measures inside its own writing) gets its own.
  thread_local std::string scratch;
  thread_local bool in_use = false;
  // Clearing the shared buffer here would wipe the text that an outer call is still writing.
  if (in_use) {
    std::string own;
    Writer w(own);
    write(w, what);
    return own.size();
  }
  in_use = true;
  // Frees the buffer for the next call even when `write` throws. On a normal return the size has
  // been taken before this destructor can swap the buffer away.
  struct Release {
    ~Release() {
      if (scratch.capacity() > kKeptScratch) std::string().swap(scratch);
      in_use = false;
    }
  } release;
  scratch.clear();
  Writer w(scratch);
  write(w, what);
  return scratch.size();
}

}  // namespace nyx::json
