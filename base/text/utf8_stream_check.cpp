/*
 * Validates UTF-8 that arrives in pieces, holding back only a character cut off at the end of a
 * piece. feed completes that character from the next piece, validates the rest and stores a new
 * unfinished tail; finish reports whether a tail is left and clears it.
 */
#include "base/text/utf8_stream_check.hpp"

#include <algorithm>
#include <string>

#include "base/text/utf8.hpp"

namespace nyx::text {

bool Utf8StreamCheck::feed(std::string_view piece) {
  if (pending_size_ > 0) {
    // Finish the split character with the first bytes of this piece.
    const std::size_t take = std::min(piece.size(), sizeof pending_ - pending_size_);
    std::string joined(pending_, pending_size_);
    joined.append(piece.substr(0, take));
    const DecodedChar d = decode_char(joined, 0);
    if (d.valid) {
      // Only the bytes taken from this piece are dropped: with E2 82 pending and AC arriving, 3 -
      // 2 = 1.
      piece.remove_prefix(d.length - pending_size_);
      pending_size_ = 0;
    } else if (d.incomplete && take == piece.size()) {
      std::copy(joined.begin(), joined.end(), pending_);
      pending_size_ = joined.size();
      return true;
    } else {
      return false;
    }
  }
  const std::size_t ok = utf8_valid_up_to(piece);
  if (ok == piece.size()) return true;
  const DecodedChar d = decode_char(piece, ok);
  if (!d.incomplete || piece.size() - ok >= sizeof pending_) return false;
  pending_size_ = piece.size() - ok;
  std::copy(piece.begin() + static_cast<std::ptrdiff_t>(ok), piece.end(), pending_);
  return true;
}

bool Utf8StreamCheck::finish() {
  const bool whole = pending_size_ == 0;
  pending_size_ = 0;
  return whole;
}

}  // namespace nyx::text
