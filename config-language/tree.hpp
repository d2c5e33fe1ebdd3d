#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nyx::qon {

class Value;

using List = std::vector<Value>;
// Pairs with distinct keys. Their order carries no meaning; the parser keeps
// the order in which each key first appeared.
using Object = std::vector<std::pair<std::string, Value>>;

// A function call left for the loader to evaluate, such as env("HOME").
struct Call {
  std::string name;
  std::vector<Value> args;

  friend bool operator==(const Call&, const Call&) = default;
};

// One value of the tree. Values own their contents; copies are deep.
class Value {
 public:
  enum class Kind : std::uint8_t { String, Number, Bool, List, Object, Null, Call };

  Value() noexcept : data_(std::in_place_index<5>) {}
  Value(std::nullptr_t) noexcept : Value() {}
  explicit Value(std::string text) : data_(std::in_place_index<0>, std::move(text)) {}
  explicit Value(const char* text) : data_(std::in_place_index<0>, text) {}
  explicit Value(double number) : data_(std::in_place_index<1>, number) {}
  explicit Value(bool flag) : data_(std::in_place_index<2>, flag) {}
  explicit Value(List items) : data_(std::in_place_index<3>, std::move(items)) {}
  explicit Value(Object pairs) : data_(std::in_place_index<4>, std::move(pairs)) {}
  explicit Value(Call call) : data_(std::in_place_index<6>, std::move(call)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // The payload when the value is of that kind, else nullptr.
  const std::string* as_string() const { return std::get_if<0>(&data_); }
  const double* as_number() const { return std::get_if<1>(&data_); }
  const bool* as_bool() const { return std::get_if<2>(&data_); }
  const List* as_list() const { return std::get_if<3>(&data_); }
  const Object* as_object() const { return std::get_if<4>(&data_); }
  const Call* as_call() const { return std::get_if<6>(&data_); }

  // The value under `key` of an Object, or nullptr (also for other kinds).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::string, double, bool, List, Object, std::monostate, Call> data_;
};

// A block: a name, optional string labels, then a body of attributes (each
// key once, the last assignment wins) and nested blocks in source order.
struct Block {
  std::string name;
  std::vector<std::string> labels;
  Object attributes;
  std::vector<Block> blocks;

  const Value* attribute(std::string_view key) const;

  friend bool operator==(const Block&, const Block&) = default;
};

// A parsed text. A top-level `key = value` is a block named `key` holding that
// single attribute.
struct Document {
  std::vector<Block> blocks;

  friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace nyx::qon
