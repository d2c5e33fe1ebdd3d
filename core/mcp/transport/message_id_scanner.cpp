/*
 * Walks JSON text one character at a time, with all state in members, so a piece may end anywhere,
 * even inside a key or number. A key closed at depth 1 is parked in value_of_; the first character
 * of its value goes to on_value_start, which notes a method or begins a number. A number becomes
 * the id only when a later character ends it, so text that stops right after the digits gives no
 * id.
 */
#include "core/mcp/transport/message_id_scanner.hpp"

#include <limits>

namespace nyx::mcp {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void MessageIdScanner::end_number() {
  in_number_ = false;
  if (number_ok_) id_ = number_;
}

void MessageIdScanner::on_value_start(char c) {
  const bool is_id = value_of_ == "id";
  if (value_of_ == "method") has_method_ = true;
  // Cleared at the first character, so that the rest of the value, say the "rue" of true, is not
  // taken for another start.
  value_of_.clear();
  if (is_id && is_digit(c)) {
    in_number_ = true;
    number_ok_ = true;
    number_ = static_cast<std::uint64_t>(c - '0');
  }
}

void MessageIdScanner::feed(std::string_view piece) {
  constexpr std::size_t kLongestKey = 8;  // longer keys are none of ours
  for (char c : piece) {
    if (broken_) return;
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
        key_overflow_ = key_overflow_ || in_key_;  // an escaped key is none of ours either
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (in_key_) {
          in_key_ = false;
          if (!key_overflow_) value_of_ = key_;
        }
      } else if (in_key_) {
        if (key_.size() < kLongestKey) {
          key_.push_back(c);
        } else {
          key_overflow_ = true;
        }
      }
      continue;
    }
    if (in_number_) {
      if (is_digit(c)) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying: 1844674407370955161 followed by 5 is the largest 64-bit value
        // and passes; followed by 6 it is refused.
        if (number_ > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) number_ok_ = false;
        number_ = number_ * 10 + digit;
        continue;
      }
      if (c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+') {
        number_ok_ = false;
        continue;
      }
      // The character that ends the number is not used up: a ',' or '}' still has its own work
      // below.
      end_number();
    }
    if (is_space(c)) continue;
    if (depth_ == 0) {
      if (c != '{') {
        broken_ = true;
        return;
      }
      depth_ = 1;
      expect_key_ = true;
      continue;
    }
    if (depth_ == 1) {
      if (expect_key_) {
        // Cleared whatever c is, so the '}' of an empty object reaches the switch and ends the
        // message.
        expect_key_ = false;
        if (c == '"') {
          in_string_ = true;
          in_key_ = true;
          key_overflow_ = false;
          key_.clear();
          continue;
        }
      } else if (c == ':') {
        continue;
      } else if (c == ',') {
        expect_key_ = true;
        value_of_.clear();
        continue;
      } else if (!value_of_.empty()) {
        on_value_start(c);
        if (in_number_) continue;
      }
    }
    switch (c) {
      case '"': in_string_ = true; break;
      case '{':
      case '[': ++depth_; break;
      case '}':
      case ']':
        if (--depth_ == 0) broken_ = true;  // the message is over: nothing after it counts
        break;
      default: break;
    }
  }
}

}  // namespace nyx::mcp
