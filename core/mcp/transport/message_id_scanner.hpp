#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyx::mcp {

// Finds the members "id" (an unsigned integer) and "method" of a JSON-RPC
// message's top-level object, fed piece by piece, without keeping the text:
// enough to tell whom a message too large to read was meant for. Members of
// nested values, and strings that look like members, are not taken.
class MessageIdScanner {
 public:
  void feed(std::string_view piece);

  // The top-level "id" seen so far, when it is an unsigned integer.
  std::optional<std::uint64_t> id() const { return id_; }
  // A top-level "method" was seen: a request or notification, not an answer.
  bool has_method() const { return has_method_; }

 private:
  void on_value_start(char c);
  void end_number();

  int depth_ = 0;
  bool broken_ = false;  // not an object at the top: nothing to take
  bool in_string_ = false;
  bool escaped_ = false;
  bool expect_key_ = false;
  bool in_key_ = false;
  bool key_overflow_ = false;
  std::string key_;
  std::string value_of_;  // the key whose value comes next, at the top level
  bool in_number_ = false;
  bool number_ok_ = false;
  std::uint64_t number_ = 0;
  std::optional<std::uint64_t> id_;
  bool has_method_ = false;
};

}  // namespace nyx::mcp
