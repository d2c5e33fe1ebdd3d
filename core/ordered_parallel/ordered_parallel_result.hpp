#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

namespace nyx::ordered_parallel {

// The index of an entry that belongs to no item; it sorts after every real one.
inline constexpr std::size_t kUnknownOrderedIndex = std::numeric_limits<std::size_t>::max();

// Why one branch gave no value. The other branches are not affected.
class OrderedParallelError {
 public:
  enum class Kind : std::uint8_t { Panicked, JoinFailed };

  // The branch threw; `text` is what it threw (see panic_payload_to_string).
  static OrderedParallelError panicked(std::string text) { return {Kind::Panicked, std::move(text)}; }
  // The branch's task ended without a value (aborted or cancelled).
  static OrderedParallelError join_failed(std::string text) { return {Kind::JoinFailed, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "parallel branch panicked: {}" or "parallel branch join failed: {}".
  std::string to_string() const;

  friend bool operator==(const OrderedParallelError&, const OrderedParallelError&) = default;

 private:
  OrderedParallelError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The outcome of the branch of item `index` (0-based position in the input).
template <class R>
struct OrderedParallelResult {
  std::size_t index = 0;
  std::variant<R, OrderedParallelError> result;

  bool ok() const { return result.index() == 0; }
  R& value() { return std::get<0>(result); }
  const R& value() const { return std::get<0>(result); }
  const OrderedParallelError& error() const { return std::get<1>(result); }
};

}  // namespace nyx::ordered_parallel
