/*
 * Splits a file into lines while reading it through a fixed buffer. next() scans the unread bytes
 * between pos_ and len_ and calls fill() when they run out, so one line may be put together from
 * several buffers. Text is stored only up to the cap, but the length and the UTF-8 check cover the
 * whole line.
 */
#include "core/workspace/capped_line_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/text/utf8.hpp"
#include "base/text/utf8_stream_check.hpp"

namespace nyx::workspace {

namespace {
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
}

std::string line_cut_marker(std::uint64_t kept, std::uint64_t length) {
  return fmt::format(" … [line cut: first {} of {} bytes shown]", kept, length);
}

bool CappedLineReader::fill() {
  for (;;) {
    const ssize_t n = read_some(fd_, buf_.data(), buf_.size(), wait_, read_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(fs::os_error_text(errno));
    read_ += static_cast<std::uint64_t>(n);
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    // Zero bytes read means the end of the file, which stops the loop in next().
    return n > 0;
  }
}

std::optional<std::string> CappedLineReader::next(bool keep) {
  std::string line;
  std::uint64_t length = 0;
  bool any = false, ended_by_newline = false;
  char last = 0;
  text::Utf8StreamCheck check;
  while (pos_ < len_ || fill()) {
    any = true;
    const char* start = buf_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
    const std::size_t n = nl != nullptr ? static_cast<std::size_t>(nl - start) : len_ - pos_;
    const std::string_view piece(start, n);
    if (!check.feed(piece)) throw Error(std::string(kInvalidUtf8));
    if (keep && line.size() < cap_) line.append(piece.substr(0, std::min(n, cap_ - line.size())));
    length += n;
    // Remembered across buffers, as a "\r" may end one and its "\n" open the next.
    if (n > 0) last = piece.back();
    pos_ += n;
    if (nl != nullptr) {
      ++pos_;
      ended_by_newline = true;
      break;
    }
  }
  // An empty line has set `any` through its "\n", so only the end of the file gives nothing.
  if (!any) return std::nullopt;
  if (!check.finish()) throw Error(std::string(kInvalidUtf8));
  if (ended_by_newline && last == '\r') {
    --length;
    // With a cap of 4, "abcd\r\n" never stored its "\r" (4 > 4 fails); with a cap of 5 it did (5 >
    // 4).
    if (line.size() > length) line.pop_back();
  }
  if (keep && length > cap_) {
    line.resize(text::utf8_valid_up_to(line));  // drop a character the cap split
    line += line_cut_marker(line.size(), length);
  }
  return line;
}

}  // namespace nyx::workspace
