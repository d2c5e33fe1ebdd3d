/*
 * Feeds patterned and invalid byte streams to BoundedCapture and checks what it keeps and how it
 * renders that. The first test works out the expected head, tail and notice from positions in the
 * stream alone, so the result must not depend on how the input was split into pushes.
 */
#include "core/workspace/bounded_capture.hpp"

#include <gtest/gtest.h>

namespace nyx::workspace {
namespace {

// Bytes 0..n-1 of a recognisable ASCII stream.
std::string stream(std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(BoundedCapture, KeepsHeadAndTailAroundTheDroppedMiddle) {
  struct Case {
    std::size_t total;
    std::size_t chunk;
    bool notice;
  };
  // 102400 is 65536 + 36864, the most that is kept whole; 102401 must drop one byte. Chunks of 7
  // put one push across the end of the head, since 65536 is 9362 * 7 + 2.
  for (const Case c :
       {Case{10, 10, false}, Case{70000, 70000, false}, Case{102400, 4096, false}, Case{102401, 102401, true},
        Case{200000, 1000, true}, Case{200000, 7, true}, Case{150000, 50000, true}}) {
    BoundedCapture cap;
    for (std::size_t at = 0; at < c.total; at += c.chunk)
      cap.push(stream(at, std::min(c.total, at + c.chunk)));
    // An empty push must change neither the count nor the kept bytes.
    cap.push("");
    const std::size_t head = std::min<std::size_t>(c.total, 65536);
    const std::size_t tail = std::min<std::size_t>(c.total - head, 36864);
    EXPECT_EQ(cap.total_bytes(), c.total);
    EXPECT_EQ(cap.head(), stream(0, head));
    EXPECT_EQ(cap.tail(), stream(c.total - tail, c.total)) << c.total << "/" << c.chunk;
    EXPECT_EQ(cap.truncated(), c.notice);
    const std::string notice =
        c.notice ? "\n\n[command output truncated: retained the first 65536 and last 36864 of " +
                       std::to_string(c.total) + " bytes]\n\n"
                 : "";
    EXPECT_EQ(cap.render(), stream(0, head) + notice + stream(c.total - tail, c.total));
  }
}

TEST(BoundedCapture, RendersInvalidUtf8AndSplitCharactersAsReplacements) {
  BoundedCapture cap;
  cap.push("ok \xff!");
  EXPECT_EQ(cap.render(), "ok \uFFFD!");

  // "é" straddling the end of the head turns into two replacement characters.
  BoundedCapture split;
  // Nothing is dropped from these 65538 bytes, yet the head and the tail are decoded apart.
  split.push(std::string(65535, 'x') + "\xc3\xa9" + "y");
  EXPECT_EQ(split.render(), std::string(65535, 'x') + "\uFFFD\uFFFDy");
}

}  // namespace
}  // namespace nyx::workspace
