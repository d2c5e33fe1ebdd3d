// A base URL may carry a password or an API key ("?key="): no error text and
// no log event of a model call may show them, whatever way the call fails.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/llm/anthropic/client.hpp"
#include "core/llm/openai/client.hpp"
#include "testing/free_port.hpp"
#include "testing/http_server.hpp"
#include "testing/llm/received_events.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::llm {
namespace {

namespace asio = boost::asio;

class UrlSecretsTest : public ::testing::Test {
 protected:
  UrlSecretsTest() { server_.route("POST", "/v1", testing::Response::json(400, R"({"error":"bad"})")); }

  std::vector<std::shared_ptr<LlmClient>> clients(const std::string& base_url) const {
    retry::RetryConfig once;
    once.max_retries = 0;
    auto openai = std::make_shared<openai::OpenAiClient>("sk-test", "m");
    openai->with_base_url(base_url);
    openai->set_retry_config(once);
    auto anthropic = std::make_shared<anthropic::AnthropicClient>("sk-test", "m");
    anthropic->with_base_url(base_url);
    anthropic->set_retry_config(once);
    return {openai, anthropic};
  }

  // The error texts of a whole and a streamed call.
  std::vector<std::string> failures(const std::shared_ptr<LlmClient>& client) {
    std::vector<std::string> out;
    for (bool streaming : {false, true}) {
      auto call = [client, streaming]() -> asio::awaitable<std::string> {
        std::vector<Message> messages{Message::user("hi")};
        try {
          if (streaming) {
            co_await testing::drain(client->complete_streaming(messages, std::nullopt, {}, {}));
          } else {
            co_await client->complete(messages, std::nullopt, {});
          }
        } catch (const nyx::Error& e) {
          co_return e.debug_string() + "\n" + e.what();
        }
        co_return std::string("no error");
      };
      out.push_back(rt_.block_on(call()));
    }
    return out;
  }

  std::string logged() const {
    std::string all;
    for (const auto& e : sink_->events()) {
      all += e.message + "\n";
      for (const auto& f : e.fields) all += f.name + "=" + log::field_text(f.value) + "\n";
    }
    return all;
  }

  testing::ScopedEnv env_{testing::no_proxy_variables()};
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>(log::Level::Trace);
  log::ScopedSink scoped_{sink_};
  async::Runtime rt_{{.worker_threads = 2}};
  testing::HttpServer server_;
};

TEST_F(UrlSecretsTest, NoErrorTextOrLogShowsUserInfoOrQueryValues) {
  const std::string loopback = "http://user:secret@127.0.0.1:";
  const struct {
    std::string base_url;
    std::string expected;  // a piece of every error text
  } cases[] = {
      {"https://user:secret@host/v1?key=abc", "https://***@host"},  // no such host
      {loopback + std::to_string(testing::free_port()) + "/v1?key=abc", "connection refused"},
      {loopback + std::to_string(server_.port()) + "/v1?key=abc", "API error at http://***@127.0.0.1"},
      {loopback + "99999/v1?key=abc", "invalid URL"},
  };
  for (const auto& c : cases) {
    for (const auto& client : clients(c.base_url)) {
      for (const std::string& text : failures(client)) {
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("abc"), std::string::npos) << text;
      }
    }
  }
  EXPECT_GE(server_.request_count(), 4u);
  const std::string logs = logged();
  EXPECT_NE(logs.find("HTTP POST to http://***@127.0.0.1"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("secret"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("abc"), std::string::npos) << logs;
}

}  // namespace
}  // namespace nyx::llm
