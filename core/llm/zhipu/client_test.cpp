/*
 * Checks that the wrapper keeps its own name, URL and path while the wrapped client does the work.
 * The fixture points a client at a local server, the tests queue an answer there, make a call and
 * then inspect both the result and the request the server recorded. Plain, streamed structured and
 * failing calls are covered.
 */
#include "core/llm/zhipu/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_transcripts.hpp"
#include "testing/llm/zhipu_fixture.hpp"

namespace nyx::llm::zhipu {
namespace {

using ::testing::StartsWith;
namespace asio = boost::asio;
namespace transcripts = nyx::testing::openai;
using nyx::testing::OpenAiFixture;
using nyx::testing::ZhipuFixture;

class ZhipuClientTest : public ::testing::Test {
 public:
  // The base ends in "/v1", yet the tests expect requests at "/api/paas/v4/chat/completions", so
  // that suffix must not show up in the path.
  ZhipuClientTest() { client_->inner().with_base_url(server_.base_url() + "/v1"); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return rt_.block_on(std::move(work));
  }

  // Members are destroyed in reverse order: the client goes first, then the server, and the
  // runtime last.
  async::Runtime rt_{{.worker_threads = 2}};
  ZhipuFixture server_;
  std::shared_ptr<ZhipuClient> client_ = std::make_shared<ZhipuClient>("zk", "glm-4");
};

TEST_F(ZhipuClientTest, DefaultsOfTheWrapper) {
  ZhipuClient fresh("zk", "glm-4");
  EXPECT_EQ(fresh.inner().request_url(), "https://open.bigmodel.cn/api/paas/v4/chat/completions");
  EXPECT_EQ(fresh.inner().provider_name(), "zhipu");
  EXPECT_EQ(fresh.native_structured_support(), StructuredSupport::Native);
  EXPECT_EQ(fresh.fork_for_session("s"), nullptr);
}

TEST_F(ZhipuClientTest, CallsGoToTheZhipuPathWithItsLabel) {
  server_.answer({OpenAiFixture::completion(transcripts::completion_text())});
  const LlmResponse r = run(client_->complete({Message::user("hi")}, std::nullopt, {}));
  EXPECT_EQ(r.text(), "Hello! How can I help?");
  // ASSERT rather than EXPECT, because the next lines dereference meta.
  ASSERT_TRUE(r.meta);
  EXPECT_EQ(r.meta->provider, "zhipu");
  EXPECT_EQ(r.meta->request_url, server_.completions_url());
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/api/paas/v4/chat/completions");
  EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer zk");
}

TEST_F(ZhipuClientTest, StreamedAndStructuredCallsAreForwarded) {
  server_.answer({OpenAiFixture::stream(transcripts::stream_text())});
  // The client comes in as a parameter, so the coroutine frame owns a reference to it; a capture
  // would live in the lambda object instead.
  auto work = [](std::shared_ptr<ZhipuClient> client) -> asio::awaitable<std::vector<StreamEvent>> {
    std::vector<Message> messages{Message::user("hi")};
    std::vector<ToolDefinition> tools{{"answer", "the answer", json::Value{{"type", "object"}}}};
    structured::StructuredDirective directive{"answer", std::nullopt};
    async::CancellationToken cancel;
    StreamReceiver rx =
        co_await client->complete_streaming_structured(messages, std::nullopt, tools, directive, cancel);
    std::vector<StreamEvent> events;
    while (auto e = co_await rx.recv()) events.push_back(std::move(*e));
    co_return events;
  };
  const auto events = run(work(client_));
  ASSERT_FALSE(events.empty());
  // The last event must be Done, which carries the assembled response.
  const auto* done = events.back().get_if<StreamEvent::Done>();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->response.text(), transcripts::stream_text_answer());
  EXPECT_EQ(done->response.meta->provider, "zhipu");
  const auto body = server_.request_body(0);
  EXPECT_EQ(body["stream"], true);
  // The directive has to reach the request body through the wrapper, where it appears as a tool
  // choice.
  EXPECT_TRUE(body.contains("tool_choice"));
}

TEST_F(ZhipuClientTest, ErrorsNameTheZhipuUrl) {
  server_.answer({OpenAiFixture::error(400, transcripts::error_invalid_request())});
  try {
    run(client_->complete({Message::user("hi")}, std::nullopt, {}));
    FAIL() << "no error";
  } catch (const std::exception& e) {
    // The prefix still says OpenAI because the wrapped client words the error; the URL is what
    // points to this provider.
    EXPECT_THAT(e.what(),
                StartsWith("OpenAI API error at " + server_.completions_url() + " (400 Bad Request): "));
  }
}

}  // namespace
}  // namespace nyx::llm::zhipu
