#include "core/workspace/capped_line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace {
namespace {

// Every line of `content` read with `cap`, or the error's text.
std::vector<std::string> lines(std::string_view content, std::size_t cap, ReadWait wait) {
  testing::TempDir tmp;
  const auto p = tmp.write("f", content);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  CappedLineReader r(fd, cap, wait);
  std::vector<std::string> out;
  try {
    while (auto l = r.next()) out.push_back(*l);
  } catch (const Error& e) {
    out.push_back(std::string("error: ") + e.what());
  } catch (const ReadWouldWait&) {
    out.push_back("would wait");  // a file system without reads from the cache alone
  }
  ::close(fd);
  return out;
}

// Read both ways: a read from the cache alone gives the same lines.
std::vector<std::string> lines(std::string_view content, std::size_t cap) {
  auto waiting = lines(content, cap, ReadWait::Allowed);
  auto cached = lines(content, cap, ReadWait::Never);
  if (cached != std::vector<std::string>{"would wait"}) EXPECT_EQ(cached, waiting);
  return waiting;
}

TEST(CappedLineReader, CutsLongLinesAtACharacterBoundary) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines("abcdef\nxy\r\nz", 4), (V{"abcd" + line_cut_marker(4, 6), "xy", "z"}));
  // "é" is two bytes: a cap inside it keeps the whole characters before.
  EXPECT_EQ(lines("aé\n", 2), (V{"a" + line_cut_marker(1, 3)}));
  // The "\r" before "\n" is not part of the line, so it does not make it too long.
  EXPECT_EQ(lines("abcd\r\n", 4), (V{"abcd"}));
  // One line far longer than the buffer, with no end.
  const std::string huge(100'000, 'x');
  EXPECT_EQ(lines(huge, 10), (V{std::string(10, 'x') + line_cut_marker(10, 100'000)}));
  // Bytes past the cap are still checked.
  EXPECT_EQ(lines("abcdef\xff\n", 3), (V{"error: stream did not contain valid UTF-8"}));
  // A character split across the 8 KiB buffer is fine.
  const std::string split = std::string(8191, 'a') + "é";
  EXPECT_EQ(lines(split, 1 << 20), (V{split}));
}

TEST(CappedLineReader, SkippedLinesAreCheckedButNotKept) {
  testing::TempDir tmp;
  const auto p = tmp.write("f", "one\n\xc3\n");
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  CappedLineReader r(fd, 100);
  EXPECT_EQ(r.next(false), std::string());
  EXPECT_THROW(r.next(false), Error);
  ::close(fd);
}

// A file that grows past what a read without waiting takes (here: is larger
// from the start) is handed back to be read off the worker, not read whole.
TEST(CappedLineReader, ReadWithoutWaitingStopsPastItsBound) {
  if (lines("a\n", 10, ReadWait::Never) == std::vector<std::string>{"would wait"})
    GTEST_SKIP() << "the temporary directory's file system has no reads from the cache alone";
  std::string big;
  while (big.size() <= kMostReadWithoutWaiting + 3 * 8192) big += std::string(99, 'x') + "\n";
  const auto cached = lines(big, 1000, ReadWait::Never);
  ASSERT_FALSE(cached.empty());
  EXPECT_EQ(cached.back(), "would wait");
  // The lines before it are at most the bound and one buffer's worth.
  EXPECT_LE(cached.size() - 1, (kMostReadWithoutWaiting + 8192) / 100);
  EXPECT_EQ(lines(big, 1000, ReadWait::Allowed).size(), big.size() / 100);
}

// Nothing to read yet: the reader that must not wait says so at once.
TEST(CappedLineReader, ReadThatWouldWaitSaysSoInsteadOfWaiting) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  CappedLineReader r(pipe_fds[0], 100, ReadWait::Never);
  EXPECT_THROW(r.next(), ReadWouldWait);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace nyx::workspace
