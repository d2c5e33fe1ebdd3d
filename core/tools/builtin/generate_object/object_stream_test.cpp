/*
 * Checks the throttling, the size limit and the dropping of messages on a manual clock and small
 * channels, without a model or a tool call. Each test sends first and then drains the channel, so
 * what arrives is exactly what was accepted.
 */
#include "core/tools/builtin/generate_object/object_stream.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"

namespace nyx::tools::builtin {
namespace {

using namespace std::chrono_literals;

// Takes what is queued without blocking and leaves the channel empty for further messages.
std::vector<json::Value> drain(async::mpsc::Receiver<ToolStreamEvent>& rx) {
  std::vector<json::Value> out;
  for (auto r = rx.try_recv(); r.status == async::mpsc::RecvStatus::Received; r = rx.try_recv()) {
    out.push_back(json::parse(r.value->delta));
  }
  return out;
}

TEST(ObjectStream, OnePartialPer100MsAndTheClosingMessageAlways) {
  auto clock = std::make_shared<async::ManualClock>();
  auto [tx, rx] = async::mpsc::channel<ToolStreamEvent>(16);
  ObjectStream stream(tx, clock);
  stream.partial({{"a", 1}});  // the first at once
  clock->advance(99ms);
  // Only 99 ms after the first, so this one is dropped and {"a":2} does not arrive.
  stream.partial({{"a", 2}});
  clock->advance(1ms);
  // Exactly 100 ms have passed, and the check refuses only shorter gaps.
  stream.partial({{"a", 3}});
  // Sent at the same instant as the partial before it, yet it must arrive.
  stream.closing({{"a", 4}}, llm::structured::StructuredMode::Tool, 1);
  const auto messages = drain(rx);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], json::parse(R"({"final":false,"object_partial":{"a":1}})"));
  EXPECT_EQ(messages[1], json::parse(R"({"final":false,"object_partial":{"a":3}})"));
  EXPECT_EQ(messages[2],
            json::parse(R"({"final":true,"mode_used":"tool","object_partial":{"a":4},"repair_rounds":1})"));
}

TEST(ObjectStream, LargeObjectsGoAsTheirSizeAndAFullChannelDropsMessages) {
  auto clock = std::make_shared<async::ManualClock>();
  auto [tx, rx] = async::mpsc::channel<ToolStreamEvent>(1);
  ObjectStream stream(tx, clock);
  const json::Value big = {{"s", std::string(kMaxStreamedObjectBytes, 'x')}};  // 65536 + 8 bytes as text
  stream.partial(big);
  stream.closing(big, llm::structured::StructuredMode::Json, 0);  // the channel is full: dropped, no wait
  const auto messages = drain(rx);
  ASSERT_EQ(messages.size(), 1u);
  // The braces, the quoted key, the colon and the value's quotes add 8 bytes: 65536 + 8 = 65544,
  // over the limit.
  EXPECT_EQ(messages[0],
            json::Value({{"final", false}, {"object_partial_omitted", true}, {"partial_bytes", 65544}}));

  // Now 65528 + 8 = 65536 bytes, exactly the limit, which still goes out whole. The drain above
  // freed the single slot for it.
  const json::Value fits = {{"s", std::string(kMaxStreamedObjectBytes - 8, 'x')}};
  stream.closing(fits, llm::structured::StructuredMode::Json, 0);
  EXPECT_EQ(drain(rx).at(0)["object_partial"], fits);
}

}  // namespace
}  // namespace nyx::tools::builtin
