#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::json {

enum class Style : std::uint8_t {
  compact,  // no white space outside strings
  pretty,   // two-space indent, one member or element per line, ": ", "[]"/"{}" when empty
};

// Appends `text` as a JSON string: quotes, with only '"', '\\' and control
// characters escaped (\b \t \n \f \r, the others as \u00XX in lower-case hex).
// "/" and non-ASCII characters are written as they are. Bytes that are not
// valid UTF-8 are written as U+FFFD, one per maximal invalid subpart, so the
// output is always valid JSON text.
void append_string(std::string& out, std::string_view text);

// Appends a value. Objects of `Value` come out with keys in ascending byte
// order, those of `OrderedValue` in their insertion order. Doubles use the
// layout of number_format.hpp; NaN and infinities are written as null. A
// float stored in a value has been widened to double and is written as one.
void append(std::string& out, const Value& value, Style style = Style::compact);
void append(std::string& out, const OrderedValue& value, Style style = Style::compact);

std::string to_string(const Value& value);
std::string to_string(const OrderedValue& value);
std::string to_string_pretty(const Value& value);
std::string to_string_pretty(const OrderedValue& value);

class Writer;

// A record writes itself straight to text with its fields in declared order:
//   void to_json(json::Writer& w) const;
template <class T>
concept WritableRecord = requires(const T& t, Writer& w) {
  t.to_json(w);
};

// Streams JSON text into one growing buffer, for records written in their
// declared field order without building a value first:
//
//   w.begin_object()
//       .field("name", name)          // string
//       .field("weight", weight_f32)  // float: shortest form at f32 width, "0.72"
//       .field("count", count_u64)    // integers exact, signed and unsigned apart
//       .optional_field("note", note) // left out when absent
//       .field("meta", meta_value)    // a Value, keys sorted
//       .end_object();
//
// The value overload picks the number text by the C++ type: `float` is laid
// out at f32 width (switch points 1e13 / 1e-6), `double` at f64 width. To
// write an f32 as the widened f64 (as it would appear inside a Value), pass
// `double(x)`. Both styles give the same layout as `append` for the same data.
// Calls must nest properly; the writer does not check the grammar.
class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The next member's name; the member's value follows with any value call.
  Writer& key(std::string_view name);

  Writer& null();
  // A value given as its JSON text, written earlier by a writer of the same
  // style; appended as it is.
  Writer& raw_value(std::string_view json_text);
  Writer& value(bool b);
  Writer& value(std::string_view s);
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(std::int64_t v);
  Writer& value(std::uint64_t v);
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t> &&
           !std::same_as<I, std::uint64_t>) Writer& value(I v) {
    if constexpr (std::is_signed_v<I>) {
      return value(static_cast<std::int64_t>(v));
    } else {
      return value(static_cast<std::uint64_t>(v));
    }
  }
  Writer& value(double v);
  Writer& value(float v);
  Writer& value(const Value& v);
  Writer& value(const OrderedValue& v);
  template <WritableRecord R>
  Writer& value(const R& record) {
    record.to_json(*this);
    return *this;
  }
  // Absent is written as null.
  template <class T>
  Writer& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  template <class T>
  Writer& value(const std::vector<T>& items) {
    begin_array();
    for (const auto& item : items) value(item);
    return end_array();
  }

  template <class T>
  Writer& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }
  // Leaves the member out when `v` is absent.
  template <class T>
  Writer& optional_field(std::string_view name, const std::optional<T>& v) {
    if (v) field(name, *v);
    return *this;
  }

  std::string& buffer() { return out_; }

 private:
  void before_value();

  std::string& out_;
  Style style_;
  bool after_key_ = false;
  // One entry per open container: whether it has a member or element yet.
  std::vector<bool> has_items_;
};

// The bytes append_string(out, text) appends, counted without writing them.
std::size_t string_length(std::string_view text);

// Counts the bytes a compact Writer writes for the same calls, without the
// text: a record's size is known without building it. Strings, integers and
// the grammar are counted as they would be written, values by walking them;
// floats and records are written once into a buffer of the thread and measured, so
// the count is that of the compact text byte for byte.
class CountingWriter {
 public:
  CountingWriter& begin_object() { return open(); }
  CountingWriter& end_object() { return close(); }
  CountingWriter& begin_array() { return open(); }
  CountingWriter& end_array() { return close(); }
  CountingWriter& key(std::string_view name);
  // key() for a name that needs no escaping (a record's own field names):
  // counted from its size alone.
  CountingWriter& plain_key(std::string_view name) {
    before_value();
    size_ += name.size() + 3;  // quotes and colon
    after_key_ = true;
    return *this;
  }
  // value() for a text that needs no escaping.
  CountingWriter& plain_value(std::string_view s) { return add(s.size() + 2); }

  CountingWriter& null() { return add(4); }
  CountingWriter& raw_value(std::string_view json_text) { return add(json_text.size()); }
  CountingWriter& value(bool b) { return add(b ? 4 : 5); }
  CountingWriter& value(std::string_view s) { return add(string_length(s)); }
  CountingWriter& value(const char* s) { return value(std::string_view(s)); }
  CountingWriter& value(const std::string& s) { return value(std::string_view(s)); }
  CountingWriter& value(std::int64_t v);
  CountingWriter& value(std::uint64_t v);
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t> &&
           !std::same_as<I, std::uint64_t>) CountingWriter& value(I v) {
    if constexpr (std::is_signed_v<I>) {
      return value(static_cast<std::int64_t>(v));
    } else {
      return value(static_cast<std::uint64_t>(v));
    }
  }
  CountingWriter& value(double v) { return written(v); }
  CountingWriter& value(float v) { return written(v); }
  // Counted by walking the value, as it would be written.
  CountingWriter& value(const Value& v);
  CountingWriter& value(const OrderedValue& v);
  template <WritableRecord R>
  CountingWriter& value(const R& record) {
    return written(record);
  }
  template <class T>
  CountingWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  template <class T>
  CountingWriter& value(const std::vector<T>& items) {
    begin_array();
    for (const auto& item : items) value(item);
    return end_array();
  }

  template <class T>
  CountingWriter& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }
  template <class T>
  CountingWriter& optional_field(std::string_view name, const std::optional<T>& v) {
    if (v) field(name, *v);
    return *this;
  }

  std::size_t size() const { return size_; }

 private:
  void before_value();
  CountingWriter& add(std::size_t n) {
    before_value();
    size_ += n;
    return *this;
  }
  CountingWriter& open();
  CountingWriter& close();
  // Adds what a compact Writer writes for `v` alone (compact text does not
  // depend on where a value stands).
  template <class T>
  CountingWriter& written(const T& v) {
    return add(written_size([](Writer& w, const void* p) { w.value(*static_cast<const T*>(p)); }, &v));
  }
  static std::size_t written_size(void (*write)(Writer&, const void*), const void* what);

  std::size_t size_ = 0;
  bool after_key_ = false;
  // Whether each open container has a member or element yet: the outermost
  // 64 as bits, any deeper in `deeper_`.
  std::uint64_t has_items_ = 0;
  std::size_t depth_ = 0;
  std::vector<bool> deeper_;
};

}  // namespace nyx::json
