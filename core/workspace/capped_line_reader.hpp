#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/workspace/read_wait.hpp"

namespace nyx::workspace {

// The lines of an open file through an 8 KiB buffer: "\n" ends a line and a
// "\r" just before it goes too; text after the last "\n" is one more line.
// Every line must be valid UTF-8. Memory stays bounded by `cap` whatever the
// file holds: a longer line keeps its first `cap` bytes (cut at a character
// boundary) followed by a marker naming its length; skipped lines are
// checked but never kept.
// With ReadWait::Never, next() throws ReadWouldWait where a read would wait
// (see read_wait.hpp).
class CappedLineReader {
 public:
  CappedLineReader(int fd, std::size_t cap, ReadWait wait = ReadWait::Allowed)
      : fd_(fd), cap_(cap), wait_(wait) {}

  // The next line, or nothing at the end of the file. With `keep` false the
  // line is only checked and an empty text stands for it. Throws nyx::Error
  // with the reason (the system error's text, or "stream did not contain
  // valid UTF-8").
  std::optional<std::string> next(bool keep = true);

 private:
  bool fill();

  int fd_;
  std::size_t cap_;
  ReadWait wait_;
  std::array<char, 8192> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t read_ = 0;  // bytes of the file read so far
};

// What follows the kept part of a line longer than the cap.
std::string line_cut_marker(std::uint64_t kept, std::uint64_t length);

}  // namespace nyx::workspace
