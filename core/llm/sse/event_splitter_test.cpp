#include "core/llm/sse/event_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyx::llm::sse {
namespace {

struct Split {
  std::vector<std::string> events;
  std::string remainder;
  bool operator==(const Split&) const = default;
};

Split split(const std::vector<std::string_view>& pieces) {
  EventSplitter s;
  Split out;
  for (std::string_view piece : pieces) {
    s.feed(piece);
    while (auto e = s.next_event()) out.events.emplace_back(*e);
  }
  out.remainder = std::string(s.remainder());
  return out;
}

struct Case {
  std::string wire;
  Split expected;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"data: a\n\ndata: b\n\n", {{"data: a", "data: b"}, ""}},
      {"data: a\r\n\r\ndata: b\r\n\r\n", {{"data: a", "data: b"}, ""}},
      {"data: a\r\rdata: b\r\r", {{"data: a", "data: b"}, ""}},
      // Any line ending followed by any other ends an event.
      {"data: a\r\n\ndata: b\n\r\ndata: c\r\n\rtail", {{"data: a", "data: b", "data: c"}, "tail"}},
      {"event: x\r\ndata: 1\r\ndata: 2\r\n\r\n", {{"event: x\ndata: 1\ndata: 2"}, ""}},
      // A CR alone ends a line inside an event too.
      {"data: a\rdata: b\n\n", {{"data: a\ndata: b"}, ""}},
      // An incomplete last event stays in the remainder.
      {"data: a\n\ndata: {\"partial\"", {{"data: a"}, "data: {\"partial\""}},
      {"data: a\n", {{}, "data: a\n"}},
      {"\n\n\n\n", {{"", ""}, ""}},
      {"", {{}, ""}},
  };
  return c;
}

TEST(EventSplitterTest, CutsAtEveryKindOfBlankLine) {
  for (const auto& c : cases()) EXPECT_EQ(split({c.wire}), c.expected) << c.wire;
}

TEST(EventSplitterTest, ChunkingDoesNotMatter) {
  for (const auto& c : cases()) {
    const std::string_view wire = c.wire;
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
      EXPECT_EQ(split({wire.substr(0, cut), wire.substr(cut)}), c.expected) << c.wire << " cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < wire.size(); ++i) bytes.push_back(wire.substr(i, 1));
    EXPECT_EQ(split(bytes), c.expected) << c.wire << " byte by byte";
  }
}

TEST(EventSplitterTest, EventViewsStayValidUntilTheNextFeed) {
  EventSplitter s;
  s.feed("data: one\n\ndata: two\n\n");
  auto first = s.next_event();
  auto second = s.next_event();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "data: one");
  EXPECT_EQ(*second, "data: two");
  EXPECT_FALSE(s.next_event());
  s.feed("data: three\n\n");
  EXPECT_EQ(s.next_event(), "data: three");
  // An event begun in an earlier text is held; its view stays good while the
  // rest of the text is read and its tail is held in turn.
  s.feed("data: fo");
  EXPECT_FALSE(s.next_event());
  s.feed("ur\n\ndata: five\n\ndata: si");
  auto four = s.next_event();
  auto five = s.next_event();
  EXPECT_FALSE(s.next_event());
  ASSERT_TRUE(four && five);
  EXPECT_EQ(*four, "data: four");
  EXPECT_EQ(*five, "data: five");
  EXPECT_EQ(s.remainder(), "data: si");
}

TEST(EventSplitterTest, AReaderThatStopsEarlyKeepsTheUnreadRest) {
  EventSplitter s;
  {
    std::string text = "data: a\n\ndata: b\n\ndata: c";
    s.feed(text);
    EXPECT_EQ(s.next_event(), "data: a");
    s.hold_rest();
    text.assign(text.size(), 'x');  // the fed text is gone
  }
  EXPECT_EQ(s.remainder(), "data: b\n\ndata: c");
  s.feed("\n\n");
  EXPECT_EQ(s.next_event(), "data: b");
  EXPECT_EQ(s.next_event(), "data: c");
  EXPECT_FALSE(s.next_event());
}

TEST(EventSplitterTest, AnEventPastTheLimitFailsAndIsDropped) {
  struct Case {
    std::vector<std::string> pieces;
    bool refused;
  };
  const std::vector<Case> cases = {
      {{"data: 123\n\n"}, false},  // 9 bytes: the limit exactly
      {{"data: 1234\n\n"}, true},  // a whole event one byte over
      {{"data: 12", "34"}, true},  // no boundary yet, and already over
      {{"data: 1\n\ndata: 2\n\n", "data: 3\n\n"}, false},
  };
  for (const auto& c : cases) {
    EventSplitter s(9);
    std::string error;
    try {
      for (const auto& piece : c.pieces) {
        s.feed(piece);
        while (s.next_event()) {
        }
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.refused ? "server-sent event too large: more than 9 bytes" : "") << c.pieces.front();
    // Nothing of a refused event stays held.
    EXPECT_TRUE(s.remainder().empty()) << c.pieces.front();
  }
}

}  // namespace
}  // namespace nyx::llm::sse
