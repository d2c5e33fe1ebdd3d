/*
 * Reads one YAML document into a JSON value by listening to the parser's events. Line breaks are
 * first made uniform; then the builder keeps a stack of open sequences and mappings, adds each to
 * its parent when it ends, and takes the value that finishes on an empty stack as the root. Plain
 * values are resolved by the core schema on the way in, while keys stay as written. The same
 * parser is then asked for a second document, only to refuse it. Parser exceptions leave as the
 * project's own error, with the place where one is known.
 */
#include "core/config/yaml_mapping.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json/error.hpp"

namespace nyx::config {
namespace {

// Front matter is a handful of settings; this bounds what aliases can make
// of a few lines ("billion laughs").
constexpr std::size_t kMaxAliasValues = 100000;

// Marks count lines and columns from 0, messages from 1.
std::string place(const YAML::Mark& mark) {
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

[[noreturn]] void fail(std::string_view message, const YAML::Mark& mark) {
  throw Error(fmt::format("{}{}", message, place(mark)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 when `from` is the end of the text, which lets the float check look just past a final
// dot.
std::size_t count_digits(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - from;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t whole = count_digits(s, i);
  i += whole;
  std::size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    fraction = count_digits(s, i + 1);
    i += 1 + fraction;
  }
  // One side of the dot must have a digit: "1." and ".5" pass, "." does not.
  if (whole == 0 && fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t exponent = count_digits(s, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == s.size();
}

// Decimal text in the C locale, whatever locale the host process set.
double parse_double(const std::string& s) {
  // Created on the first call and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(s.c_str(), nullptr, c_locale);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view digits, int base) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
  // `from_chars` stops at the first character that is no digit of the base, so the end must be
  // checked: "19" in base 8 would otherwise read as 1.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

json::Value resolve_plain_yaml_scalar(const std::string& s) {
  // The empty case has to be settled first, since `front()` is called on the text below.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;

  const std::string_view v(s);
  const bool negative = v.front() == '-';
  const std::string_view unsigned_part = (negative || v.front() == '+') ? v.substr(1) : v;
  // A lone sign leaves an empty rest and must not pass as a number.
  if (!unsigned_part.empty() && count_digits(unsigned_part, 0) == unsigned_part.size()) {
    if (auto n = parse_unsigned(unsigned_part, 10)) {
      if (!negative) return *n;
      // 2^63 is the magnitude of the lowest signed value, so -9223372036854775808 still stays an
      // integer. The negation is done on the unsigned number, where wrapping is defined.
      if (*n <= std::uint64_t{1} << 63) return static_cast<std::int64_t>(0 - *n);
    }
    return parse_double(s);  // beyond 64 bits
  }
  // Takes no sign, so "-0x1F" ends up a string; so does "0o19", whose 9 is not an octal digit.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'o' || v[1] == 'x')) {
    const int base = v[1] == 'o' ? 8 : 16;
    if (auto n = parse_unsigned(v.substr(2), base)) return *n;
  }
  if (is_core_float(v)) return parse_double(s);
  const std::string_view magnitude = (v.front() == '-' || v.front() == '+') ? v.substr(1) : v;
  if (magnitude == ".inf" || magnitude == ".Inf" || magnitude == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Compared with the sign still on: "-.nan" is a string, unlike "-.inf".
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return s;
}

namespace {

json::Value resolve_scalar(const std::string& tag, const std::string& text) {
  // "!" marks a quoted or block scalar.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return text;
  // Other tags are not looked at; their text resolves as if untagged.
  return resolve_plain_yaml_scalar(text);
}

// Builds the JSON value of one document from the parser's events.
class Builder final : public YAML::EventHandler {
 public:
  // Keeps only a view of the names, so they must outlive the builder.
  explicit Builder(std::span<const std::string_view> record_fields) : record_fields_(record_fields) {}

  std::optional<json::Value>& root() { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // A `~` in key position arrives here and not in `OnScalar`.
    if (expecting_key()) fail("mapping keys must be texts", mark);
    add(nullptr, 1, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    // An anchor is recorded only once its value is complete, so an alias inside the very list it
    // names, as in `&r [*r]`, finds nothing.
    if (it == anchors_.end()) fail("unknown anchor", mark);
    // Charged with the full expanded size and before the copy is made, so an alias that would pass
    // the limit is refused without building its value.
    alias_values_ += it->second.count;
    if (alias_values_ > kMaxAliasValues) {
      fail(fmt::format("aliases expand to more than {} values", kMaxAliasValues), mark);
    }
    if (expecting_key()) {
      if (!it->second.value.is_string()) fail("mapping keys must be texts", mark);
      set_key(it->second.value.get<std::string>(), mark);
      return;
    }
    add(it->second.value, it->second.count, YAML::NullAnchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    if (expecting_key()) {
      // A key is its text as written: "1: x" and "true: x" name "1" and "true".
      if (anchor != YAML::NullAnchor) anchors_[anchor] = {json::Value(text), 1};
      set_key(text, mark);
      return;
    }
    add(resolve_scalar(tag, text), 1, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    if (expecting_key()) fail("mapping keys must be texts", mark);
    stack_.push_back(Frame{json::Value::array(), anchor, 1, std::nullopt});
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    if (expecting_key()) fail("mapping keys must be texts", mark);
    stack_.push_back(Frame{json::Value::object(), anchor, 1, std::nullopt});
  }
  void OnMapEnd() override { close(); }

 private:
  // A sequence or mapping that has started and not yet ended.
  struct Frame {
    json::Value value;  // an array or an object
    YAML::anchor_t anchor;
    std::size_t count = 1;           // values in it, itself included
    std::optional<std::string> key;  // in a mapping: the key whose value comes next
  };
  struct Anchored {
    json::Value value;
    std::size_t count;
  };

  // Keys and values alternate in a mapping, so one with no key pending takes the next event as a
  // key. At the top level and in sequences this is false.
  bool expecting_key() const {
    return !stack_.empty() && stack_.back().value.is_object() && !stack_.back().key;
  }

  // Call only when `expecting_key()` holds; the top frame is then a mapping.
  void set_key(std::string key, const YAML::Mark& mark) {
    Frame& top = stack_.back();
    // With a single frame on the stack this is the document's top mapping, where only the record's
    // own fields may not repeat.
    if (top.value.contains(key) && (stack_.size() > 1 || is_record_field(key))) {
      fail(fmt::format("duplicate key `{}`", key), mark);
    }
    top.key = std::move(key);
  }

  bool is_record_field(std::string_view key) const {
    return std::find(record_fields_.begin(), record_fields_.end(), key) != record_fields_.end();
  }

  void close() {
    Frame frame = std::move(stack_.back());
    // Popped before the value is added, so that `add` finds the parent on top.
    stack_.pop_back();
    add(std::move(frame.value), frame.count, frame.anchor);
  }

  void add(json::Value value, std::size_t count, YAML::anchor_t anchor) {
    // Copied here, before `value` is moved away below.
    if (anchor != YAML::NullAnchor) anchors_[anchor] = {value, count};
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    // Sizes roll up to the parent: `{a: [x, x]}` counts 4, the mapping, the list and its two
    // texts.
    top.count += count;
    if (top.value.is_array()) {
      top.value.push_back(std::move(value));
    } else {
      // Overwrites an earlier value, which is how the later of two permitted repeats wins.
      // Clearing the key makes the next event a key again.
      top.value[*top.key] = std::move(value);
      top.key.reset();
    }
  }

  std::span<const std::string_view> record_fields_;
  std::vector<Frame> stack_;
  std::optional<json::Value> root_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  // A running total over all aliases of the document, never reset.
  std::size_t alias_values_ = 0;
};

// Notes where a further document starts and keeps nothing of it.
class DocumentProbe final : public YAML::EventHandler {
 public:
  YAML::Mark start;
  void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
  }
  void OnMapEnd() override {}
};

// YAML reads CR LF, CR and LF alike as line breaks; the parser does not take
// a lone CR for one (front matter split from a CR LF file ends in one).
std::string with_lf_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A CR before LF is dropped and the LF copied on the next turn; any other CR becomes LF. The
  // number of line breaks stays the same, so lines in messages still match `text`.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

}  // namespace

json::Value read_yaml_mapping(std::string_view text, std::span<const std::string_view> record_fields) {
  std::istringstream in{with_lf_breaks(text)};
  Builder builder(record_fields);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) return json::Value::object();
    DocumentProbe probe;
    if (parser.HandleNextDocument(probe)) fail("more than one YAML document", probe.start);
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) throw Error(e.msg);
    fail(e.msg, e.mark);
  }
  json::Value& root = *builder.root();
  if (!root.is_object()) throw json::invalid_type(root, "a mapping");
  // `root` is a reference into the builder; without the move the whole value would be copied.
  return std::move(root);
}

}  // namespace nyx::config
