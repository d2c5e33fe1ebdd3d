#pragma once

#include <cstddef>
#include <string_view>

namespace nyx::text {

// Strict UTF-8 validation of bytes that arrive in pieces, without keeping
// them: a character may be split across pieces.
class Utf8StreamCheck {
 public:
  // False once the bytes so far cannot be valid UTF-8.
  bool feed(std::string_view piece);
  // True when everything fed was valid and no character was left unfinished;
  // the check then starts afresh.
  bool finish();

 private:
  char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace nyx::text
