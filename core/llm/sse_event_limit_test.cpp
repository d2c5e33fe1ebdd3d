// A provider stream with one event larger than the reader holds (16 MiB)
// fails with a clear error instead of growing memory without end.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/llm/anthropic/client.hpp"
#include "core/llm/openai/client.hpp"
#include "testing/http_server.hpp"
#include "testing/llm/received_events.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::llm {
namespace {

// Drives the splitter's size limit through both clients: with no blank line before the last piece,
// the refused event surfaces as an error thrown in the decoder's feed, which the stream pump
// catches and logs.
TEST(SseEventLimitTest, ATwentyMebibyteEventFailsTheStream) {
  testing::ScopedEnv env{testing::no_proxy_variables()};
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Error);
  log::ScopedSink scoped{sink};
  async::Runtime rt{{.worker_threads = 2}};
  testing::HttpServer server;
  std::vector<testing::Chunk> pieces(3);
  pieces[0].data = "data: {\"id\":\"";
  pieces[1].data = std::string(std::size_t{1} << 20, 'x');
  // Twenty repeats of 1 MiB make one 20 MiB event. The 13 bytes before them count too, so the 16
  // MiB limit is already passed within the sixteenth repeat, before the closing blank line.
  pieces[1].repeat = 20;
  pieces[2].data = "\"}\n\n";
  const auto huge = testing::Response::streamed(pieces, "text/event-stream");
  server.route("POST", "/v1/chat/completions", huge);
  server.route("POST", "/v1/messages", huge);

  auto openai = std::make_shared<openai::OpenAiClient>("sk-test", "m");
  openai->with_base_url(server.url());
  auto anthropic = std::make_shared<anthropic::AnthropicClient>("sk-test", "m");
  anthropic->with_base_url(server.url());
  for (const std::shared_ptr<LlmClient>& client :
       std::vector<std::shared_ptr<LlmClient>>{openai, anthropic}) {
    std::vector<Message> messages{Message::user("hi")};
    const testing::ReceivedEvents received =
        rt.block_on(testing::drain(client->complete_streaming(messages, std::nullopt, {}, {})));
    // After the error the pump lets the decoder finish as failed and closes the channel, so no
    // complete answer may come out.
    EXPECT_EQ(received.done(), nullptr);
  }
  std::vector<std::string> errors;
  for (const auto& e : sink->events()) errors.push_back(e.message);
  // One message for each client, in an exact comparison: another captured error would fail the
  // test too.
  EXPECT_EQ(errors, std::vector<std::string>(
                        2, "Stream error: server-sent event too large: more than 16777216 bytes"));
}

}  // namespace
}  // namespace nyx::llm
