#include "base/text/lossy_decode.hpp"

#include <simdjson.h>

#include <algorithm>

#include "base/text/char_boundary.hpp"
#include "base/text/utf8.hpp"

namespace nyx::text {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Appends the lossy text of `in` to `out` and returns the bytes consumed. With
// `at_end` false, a well-formed but incomplete character at the end is left
// unconsumed.
std::size_t decode_into(std::string& out, std::string_view in, bool at_end) {
  std::size_t run_start = 0;  // start of the valid bytes not yet copied
  std::size_t i = 0;
  while (i < in.size()) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedChar d = decode_char(in, i);
    if (d.valid) {
      i += d.length;
      continue;
    }
    if (d.incomplete && !at_end) break;
    out.append(in, run_start, i - run_start);
    out.append(kReplacementUtf8);
    i += d.length;
    run_start = i;
  }
  out.append(in, run_start, i - run_start);
  return i;
}

}  // namespace

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_into(out, bytes, true);
  return out;
}

std::string Utf8LossyDecoder::decode(std::string_view chunk) { return std::string(decode_view(chunk)); }

std::string_view Utf8LossyDecoder::decode_view(std::string_view chunk) {
  if (pending_size_ == 0) {
    // Validated at SIMD speed; the lossy pass only runs on text that needs it.
    const std::size_t whole = end_before_unfinished_char(chunk);
    const std::string_view tail = chunk.substr(whole);
    if (simdjson::validate_utf8(chunk.data(), whole) && (tail.empty() || decode_char(tail, 0).incomplete)) {
      std::copy(tail.begin(), tail.end(), pending_);
      pending_size_ = tail.size();
      return chunk.substr(0, whole);
    }
  }
  scratch_.clear();
  decode_slow(chunk, scratch_);
  return scratch_;
}

void Utf8LossyDecoder::decode_slow(std::string_view chunk, std::string& out) {
  out.reserve(chunk.size() + pending_size_);
  if (pending_size_ > 0) {
    // Complete the pending character with the first bytes of the chunk. The
    // pending bytes are a well-formed prefix, so the character (or its invalid
    // subpart) covers all of them and ends at most three bytes into the chunk.
    char head[4];
    std::copy(pending_, pending_ + pending_size_, head);
    const std::size_t borrowed = std::min(chunk.size(), 4 - pending_size_);
    std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(borrowed), head + pending_size_);
    const DecodedChar d = decode_char(std::string_view(head, pending_size_ + borrowed), 0);
    if (d.incomplete) {  // the chunk was too short to tell
      std::copy(head, head + pending_size_ + borrowed, pending_);
      pending_size_ += borrowed;
      return;
    }
    append_utf8(out, d.value);
    chunk.remove_prefix(d.length - pending_size_);
    pending_size_ = 0;
  }
  const std::size_t used = decode_into(out, chunk, false);
  pending_size_ = chunk.size() - used;
  std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(used), chunk.end(), pending_);
}

std::string Utf8LossyDecoder::finish() {
  std::string out;
  if (pending_size_ > 0) decode_into(out, std::string_view(pending_, pending_size_), true);
  pending_size_ = 0;
  return out;
}

}  // namespace nyx::text
