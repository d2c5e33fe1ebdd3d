#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::llm::structured {

// Reads a JSON text that arrives in pieces into one tree, each byte once, with
// the strict reader's rules (json::parse with later members replacing earlier
// ones). `finish` gives the value of the text read so far followed by a
// closing text, as parsing that whole text would, without copying the tree:
// the open containers are already in it and only the unfinished scalar is
// written.
class JsonTreeReader {
 public:
  void read(std::string_view bytes);

  // The text read so far can never begin a JSON text (the strict reader fails
  // inside it whatever follows).
  bool failed() const { return failed_; }
  // A member name came twice in one object, so a member was replaced.
  bool replaced_member() const { return replaced_; }

  // The value of the text read so far plus `closing` when that is an object
  // or an array, else nullptr. The tree belongs to the reader and changes
  // with later calls.
  const json::Value* finish(std::string_view closing);

  // Whether the value may differ from the one at the last clear_changed():
  // set by new members, new elements and scalars that changed. Within one
  // place a scalar only grows (a longer string, more digits), so a change
  // never comes back to an earlier value.
  bool changed() const { return changed_; }
  void clear_changed() { changed_ = false; }

  // From now on changed() counts only changes under the root object's member
  // `name` (its arrival included): what a preview projected to that member
  // can show.
  void watch_member(std::string name) { watched_ = std::move(name); }

 private:
  enum class Phase : std::uint8_t {
    ObjectKeyOrEnd,   // after "{"
    ObjectKey,        // after ","
    ObjectColon,      // after a key
    ObjectValue,      // after ":"
    ObjectAfter,      // after a member
    ArrayValueOrEnd,  // after "["
    ArrayValue,       // after ","
    ArrayAfter,       // after an element
    RootValue,
    RootAfter,
  };
  enum class Token : std::uint8_t { none, key, string, number, literal };
  enum class Escape : std::uint8_t { none, backslash, hex, high_done, high_backslash, low_hex };

  struct Frame {
    json::Value* node;  // nullptr for the root frame
    Phase phase;
  };

  void byte(char c);
  void fail() { failed_ = true; }
  void mark_changed() {
    if (!watched_ || in_watched_) changed_ = true;
  }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void begin_value(char c, json::Value* slot);
  void value_done();
  void close_container();
  void string_byte(char c);
  void number_byte(char c);
  std::string& string_target() { return token_ == Token::key ? key_ : *slot_->get_ptr<std::string*>(); }
  void append_to_string(std::string_view s);
  void write_slot(json::Value value);
  bool number_complete() const;

  json::Value root_;
  std::vector<Frame> frames_{Frame{nullptr, Phase::RootValue}};
  bool failed_ = false;
  bool replaced_ = false;
  bool changed_ = false;
  std::optional<std::string> watched_;
  bool in_watched_ = false;  // reading the watched member of the root object

  Token token_ = Token::none;
  json::Value* slot_ = nullptr;  // where the current scalar goes
  std::string key_;
  // strings
  Escape escape_ = Escape::none;
  int hex_digits_ = 0;
  std::uint32_t hex_ = 0;
  std::uint32_t high_ = 0;
  std::string utf8_;  // bytes of an unfinished UTF-8 sequence
  // numbers and literals
  std::string lexeme_;
  int number_state_ = 0;  // see number_byte
  std::string_view word_;
};

}  // namespace nyx::llm::structured
