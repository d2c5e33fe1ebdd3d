#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Lossy UTF-8 decoding: every maximal invalid subpart (the longest run that
// starts like a character but cannot be completed, or a single stray byte)
// becomes one U+FFFD. So "\xF0\x9F\x98" gives one U+FFFD and "\xC0\xAF" two.
namespace nyx::text {

std::string from_utf8_lossy(std::string_view bytes);

// Lossy decoding of a byte stream that arrives in chunks. A character split
// across chunks is decoded whole; only truly invalid bytes, and an incomplete
// character left when the stream ends, become U+FFFD.
class Utf8LossyDecoder {
 public:
  // The text of `chunk`, less a trailing incomplete character kept for the next call.
  std::string decode(std::string_view chunk);
  // The same text as a view, valid until the next call. For the common chunk
  // (valid UTF-8, nothing pending) it is a piece of `chunk` itself and nothing
  // is copied; else it is decoded into a buffer the decoder keeps.
  std::string_view decode_view(std::string_view chunk);
  // Call once the stream has ended: U+FFFD for a pending incomplete character, else "".
  std::string finish();

 private:
  void decode_slow(std::string_view chunk, std::string& out);

  char pending_[4] = {};
  std::size_t pending_size_ = 0;
  std::string scratch_;
};

}  // namespace nyx::text
