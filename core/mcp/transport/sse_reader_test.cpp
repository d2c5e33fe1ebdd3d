/*
 * Checks that SseReader yields the same events however the bytes are cut into chunks and whichever
 * line ends they use, and that the event helpers pick the data out of one event and tell a
 * notification from other messages.
 */
#include "core/mcp/transport/sse_reader.hpp"

#include <gtest/gtest.h>

#include "core/mcp/transport/listener.hpp"

namespace nyx::mcp {
namespace {

TEST(McpSse, EventsAcrossChunksAndLineEnds) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {{"data: a\n\ndata: b\n", "\n"}, {"data: a", "data: b"}},
      {{"data: a\r\n\r\ndata: b\r\r"}, {"data: a", "data: b"}},
      // A character split between chunks arrives whole.
      {{"data: \xC3", "\xBC\n\n"}, {"data: \xC3\xBC"}},
      {{"data: open"}, {}},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh reader, since an unfinished event or character is carried from one
    // feed to the next.
    SseReader r;
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks) {
      for (auto& e : r.feed(chunk)) got.push_back(e);
    }
    EXPECT_EQ(got, c.events);
  }
}

TEST(McpSse, DataCollection) {
  EXPECT_EQ(sse_event_data("event: message\nid: 4\n: comment\ndata: {\"a\":\ndata:1}"), "{\"a\":\n1}");
  EXPECT_EQ(sse_event_data("data:x"), sse_event_data("data: x"));
  // An empty first value adds no leading newline: "y" is expected, not "\ny".
  EXPECT_EQ(sse_event_data("data:\ndata: y"), "y");
  EXPECT_EQ(sse_event_data("event: endpoint"), "");
  EXPECT_FALSE(notification_in_event("event: endpoint\ndata: /message?sessionId=1"));
  EXPECT_FALSE(notification_in_event(R"(data: {"jsonrpc":"2.0","id":1,"result":{}})"));
  EXPECT_TRUE(
      notification_in_event(R"(data: {"jsonrpc":"2.0","method":"notifications/tools/list_changed"})"));
}

}  // namespace
}  // namespace nyx::mcp
