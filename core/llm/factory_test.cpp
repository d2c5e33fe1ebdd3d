#include "core/llm/factory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "core/llm/anthropic/client.hpp"
#include "core/llm/openai/client.hpp"
#include "core/llm/zhipu/client.hpp"
#include "testing/http_server.hpp"
#include "testing/llm/anthropic_fixture.hpp"
#include "testing/llm/openai_transcripts.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::llm {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace asio = boost::asio;
using nyx::testing::AnthropicFixture;
using nyx::testing::HttpServer;
using nyx::testing::Response;

constexpr const char* kOpenAiPath = "/v1/chat/completions";
constexpr const char* kZhipuPath = "/api/paas/v4/chat/completions";
constexpr const char* kAnthropicPath = "/v1/messages";

enum class Kind { OpenAi, Zhipu, Anthropic };

Kind kind_of(const std::shared_ptr<LlmClient>& client) {
  if (std::dynamic_pointer_cast<anthropic::AnthropicClient>(client)) return Kind::Anthropic;
  if (std::dynamic_pointer_cast<zhipu::ZhipuClient>(client)) return Kind::Zhipu;
  if (!std::dynamic_pointer_cast<openai::OpenAiClient>(client))
    throw std::runtime_error("unknown client kind");
  return Kind::OpenAi;
}

// A server that answers each provider's path with a whole answer.
class FactoryTest : public ::testing::Test {
 public:
  FactoryTest() {
    server_.route("POST", kOpenAiPath, Response::json(200, std::string(testing::openai::completion_text())));
    server_.route("POST", kZhipuPath, Response::json(200, std::string(testing::openai::completion_text())));
    server_.route("POST", kAnthropicPath,
                  Response::json(200, std::string(testing::anthropic::message_text())));
  }

  LlmResponse complete(const std::shared_ptr<LlmClient>& client) {
    return rt_.block_on(client->complete({Message::user("hi")}, std::nullopt, {}));
  }

  std::vector<std::string> info_messages() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) {
      if (e.level == log::Level::Info) out.push_back(e.message);
    }
    return out;
  }

  testing::ScopedEnv env_{testing::no_proxy_variables()};
  async::Runtime rt_{{.worker_threads = 2}};
  HttpServer server_;
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::ScopedSink scoped_{sink_};
};

TEST_F(FactoryTest, ProviderNamesAndSettingsAsTheServerSeesThem) {
  using Headers = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* provider;
    std::function<void(LlmConfig&)> set;
    Kind kind;
    const char* provider_label;
    const char* path;
    StructuredSupport support;
    Headers sent;                             // header -> value
    std::vector<std::string> absent;          // headers not sent
    std::map<std::string, std::string> body;  // key -> compact JSON, "" for absent
    bool info_event = false;
  };
  const Case cases[] = {
      {"openai on a self-hosted server",
       "openai",
       [](LlmConfig&) {},
       Kind::OpenAi,
       "openai",
       kOpenAiPath,
       StructuredSupport::PromptOnly,
       {{"authorization", "Bearer key"}},
       {"x-api-key"},
       {{"temperature", ""}, {"max_tokens", ""}, {"logprobs", ""}, {"top_logprobs", ""}}},
      {"gpt with an explicit level and sampling",
       "gpt",
       [](LlmConfig& c) {
         c.structured_support = StructuredSupport::Tools;
         c.temperature = 0.7f;
         c.max_tokens = 300;
         c.logprobs = true;
       },
       Kind::OpenAi,
       "gpt",
       kOpenAiPath,
       StructuredSupport::Tools,
       {{"authorization", "Bearer key"}},
       {},
       {{"temperature", "0.699999988079071"},
        {"max_tokens", "300"},
        {"logprobs", "true"},
        {"top_logprobs", ""}}},
      {"capitalised name falls back and keeps Native",
       "OpenAI",
       [](LlmConfig& c) { c.structured_support = StructuredSupport::PromptOnly; },
       Kind::OpenAi,
       "OpenAI",
       kOpenAiPath,
       StructuredSupport::Native,
       {{"authorization", "Bearer key"}},
       {},
       {},
       true},
      {"unknown name gets headers and the session header",
       "local-llm",
       [](LlmConfig& c) {
         c.headers = {{"X-Team", "blue"}, {"x-session", "overwritten"}};
         c.session_id_header = "x-session";
         c.session_id = "s-42";
       },
       Kind::OpenAi,
       "local-llm",
       kOpenAiPath,
       StructuredSupport::Native,
       {{"x-team", "blue"}, {"x-session", "s-42"}, {"authorization", "Bearer key"}},
       {},
       {},
       true},
      {"session header without a session id",
       "openai",
       [](LlmConfig& c) { c.session_id_header = "x-session"; },
       Kind::OpenAi,
       "openai",
       kOpenAiPath,
       StructuredSupport::PromptOnly,
       {},
       {"x-session"},
       {}},
      {"temperature switched off",
       "openai",
       [](LlmConfig& c) {
         c.temperature = 0.2f;
         c.disable_temperature = true;
       },
       Kind::OpenAi,
       "openai",
       kOpenAiPath,
       StructuredSupport::PromptOnly,
       {},
       {},
       {{"temperature", ""}}},
      {"top_logprobs implies logprobs",
       "openai",
       [](LlmConfig& c) {
         c.logprobs = false;
         c.top_logprobs = 5;
       },
       Kind::OpenAi,
       "openai",
       kOpenAiPath,
       StructuredSupport::PromptOnly,
       {},
       {},
       {{"logprobs", "true"}, {"top_logprobs", "5"}}},
      {"anthropic: no extra or session headers, thinking forces temperature",
       "anthropic",
       [](LlmConfig& c) {
         c.headers = {{"X-Team", "blue"}};
         c.session_id_header = "x-session";
         c.session_id = "s-42";
         c.temperature = 0.2f;
         c.max_tokens = 100;
         c.thinking_budget = 2048;
         c.logprobs = true;
         c.structured_support = StructuredSupport::Native;
       },
       Kind::Anthropic,
       "anthropic",
       kAnthropicPath,
       StructuredSupport::Tools,
       {{"x-api-key", "key"},
        {"anthropic-version", "2023-06-01"},
        {"anthropic-beta", "prompt-caching-2024-07-31"}},
       {"x-team", "x-session", "authorization"},
       {{"temperature", "1.0"},
        {"max_tokens", "100"},
        {"thinking", R"({"budget_tokens":2048,"type":"enabled"})"},
        {"logprobs", ""}}},
      {"claude keeps its defaults",
       "claude",
       [](LlmConfig& c) {
         c.temperature = 0.2f;
         c.disable_temperature = true;
       },
       Kind::Anthropic,
       "claude",
       kAnthropicPath,
       StructuredSupport::Tools,
       {{"x-api-key", "key"}},
       {},
       {{"temperature", ""}, {"max_tokens", "8192"}, {"thinking", ""}}},
      {"bigmodel: headers not sent, provider zhipu",
       "bigmodel",
       [](LlmConfig& c) {
         c.headers = {{"X-Team", "blue"}};
         c.session_id_header = "x-session";
         c.session_id = "s-42";
         c.structured_support = StructuredSupport::PromptOnly;
         c.top_logprobs = 3;
         c.thinking_budget = 512;
       },
       Kind::Zhipu,
       "zhipu",
       kZhipuPath,
       StructuredSupport::Native,
       {{"authorization", "Bearer key"}},
       {"x-team", "x-session"},
       {{"logprobs", "true"}, {"top_logprobs", "3"}, {"thinking", ""}}},
      {"glm with sampling",
       "glm",
       [](LlmConfig& c) {
         c.temperature = 0.5f;
         c.max_tokens = 77;
       },
       Kind::Zhipu,
       "zhipu",
       kZhipuPath,
       StructuredSupport::Native,
       {},
       {},
       {{"temperature", "0.5"}, {"max_tokens", "77"}}},
      {"zhipu",
       "zhipu",
       [](LlmConfig&) {},
       Kind::Zhipu,
       "zhipu",
       kZhipuPath,
       StructuredSupport::Native,
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    sink_->clear();
    std::string provider = c.provider_label;
    if (c.kind == Kind::Zhipu)
      provider = std::string(c.name).substr(0, std::string(c.name).find_first_of(":( "));
    LlmConfig config(provider, "model-x", "key");
    // A base URL with a trailing "/v1/" reaches the provider's path once.
    config.base_url = server_.url() + "/v1/";
    c.set(config);

    auto client = create_client_with_config(config);
    EXPECT_EQ(kind_of(client), c.kind);
    EXPECT_EQ(client->native_structured_support(), c.support);
    const LlmResponse r = complete(client);
    ASSERT_TRUE(r.meta);
    EXPECT_EQ(r.meta->provider, c.provider_label);
    EXPECT_EQ(r.meta->request_url, server_.url(c.path));

    ASSERT_EQ(server_.request_count(), 1u);
    const auto request = server_.requests()[0];
    EXPECT_EQ(request.path, c.path);
    for (const auto& [name, value] : c.sent) EXPECT_EQ(request.header(name), value) << name;
    for (const auto& name : c.absent) EXPECT_EQ(request.header(name), std::nullopt) << name;
    const json::Value body = json::parse(request.body);
    EXPECT_EQ(body["model"], "model-x");
    for (const auto& [key, text] : c.body) {
      if (text.empty()) {
        EXPECT_FALSE(body.contains(key)) << key;
      } else {
        EXPECT_EQ(body.contains(key) ? json::to_string(body[key]) : "(absent)", text) << key;
      }
    }
    const auto infos = info_messages();
    if (c.info_event) {
      EXPECT_EQ(infos,
                std::vector<std::string>{"Using OpenAI-compatible client for provider '" + provider + "'"});
    } else {
      EXPECT_TRUE(infos.empty());
    }
  }
}

TEST_F(FactoryTest, LevelOfTheOpenAiNamesFollowsTheEndpoint) {
  struct Case {
    std::optional<std::string> base_url;
    std::optional<StructuredSupport> configured;
    StructuredSupport expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, StructuredSupport::Native},
      {"https://api.openai.com/v1", std::nullopt, StructuredSupport::Native},
      {"http://localhost:8000", std::nullopt, StructuredSupport::PromptOnly},
      {"http://localhost:8000", StructuredSupport::Tools, StructuredSupport::Tools},
      {std::nullopt, StructuredSupport::PromptOnly, StructuredSupport::PromptOnly},
  };
  for (const char* provider : {"openai", "gpt"}) {
    for (const auto& c : cases) {
      LlmConfig config(provider, "m", "k");
      config.base_url = c.base_url;
      config.structured_support = c.configured;
      EXPECT_EQ(create_client_with_config(config)->native_structured_support(), c.expected)
          << provider << " " << c.base_url.value_or("(none)");
    }
  }
  // Without a base URL each client keeps its own endpoint.
  auto openai =
      std::dynamic_pointer_cast<openai::OpenAiClient>(create_client_with_config({"openai", "m", "k"}));
  EXPECT_EQ(openai->request_url(), "https://api.openai.com/v1/chat/completions");
  auto zhipu = std::dynamic_pointer_cast<zhipu::ZhipuClient>(create_client_with_config({"glm", "m", "k"}));
  EXPECT_EQ(zhipu->inner().request_url(), "https://open.bigmodel.cn/api/paas/v4/chat/completions");
  auto claude =
      std::dynamic_pointer_cast<anthropic::AnthropicClient>(create_client_with_config({"claude", "m", "k"}));
  EXPECT_EQ(claude->request_settings().messages_url(), "https://api.anthropic.com/v1/messages");
}

TEST_F(FactoryTest, RetryPolicyReachesEveryClient) {
  retry::RetryConfig policy;
  policy.max_retries = 2;
  policy.initial_delay_ms = 1;
  for (const char* provider : {"openai", "zhipu", "anthropic", "other"}) {
    LlmConfig config(provider, "m", "k");
    config.retry_config = policy;
    auto client = create_client_with_config(config);
    const retry::RetryConfig* used = nullptr;
    if (auto a = std::dynamic_pointer_cast<anthropic::AnthropicClient>(client)) used = &a->retry_config();
    if (auto z = std::dynamic_pointer_cast<zhipu::ZhipuClient>(client)) used = &z->inner().retry_config();
    if (auto o = std::dynamic_pointer_cast<openai::OpenAiClient>(client)) used = &o->retry_config();
    ASSERT_TRUE(used) << provider;
    EXPECT_EQ(*used, policy) << provider;
    config.retry_config.reset();
    auto plain = create_client_with_config(config);
    if (auto a = std::dynamic_pointer_cast<anthropic::AnthropicClient>(plain)) {
      EXPECT_EQ(a->retry_config(), retry::RetryConfig{});
    }
  }
}

// The time-out covers the whole exchange, a streamed body included.
TEST_F(FactoryTest, ApiTimeoutCutsASlowStreamedBody) {
  server_.route("POST", kAnthropicPath,
                AnthropicFixture::stream_events(testing::anthropic::stream_text(), 150ms));
  LlmConfig config("anthropic", "m", "k");
  config.base_url = server_.url();
  config.api_timeout_ms = 400;
  auto client = create_client_with_config(config);

  auto work = [](std::shared_ptr<LlmClient> client) -> asio::awaitable<std::vector<StreamEvent>> {
    std::vector<Message> messages{Message::user("hi")};
    std::vector<ToolDefinition> tools;
    async::CancellationToken cancel;
    StreamReceiver rx = co_await client->complete_streaming(messages, std::nullopt, tools, cancel);
    std::vector<StreamEvent> events;
    while (auto e = co_await rx.recv()) events.push_back(std::move(*e));
    co_return events;
  };
  // The stream takes 1.2 s in all.
  const auto events = rt_.block_on(work(client));
  EXPECT_TRUE(events.empty() || !events.back().get_if<StreamEvent::Done>());
  bool logged = false;
  for (const auto& e : sink_->events())
    logged |= e.level == log::Level::Error && e.message.starts_with("Stream error: ");
  EXPECT_TRUE(logged);

  // The same stream without a time-out completes.
  config.api_timeout_ms.reset();
  const auto whole = rt_.block_on(work(create_client_with_config(config)));
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(whole.back().get_if<StreamEvent::Done>());
}

TEST_F(FactoryTest, TransportThatCannotBeBuiltIsAnError) {
  testing::ScopedEnv bad{{"http_proxy", "http://alice:hunter2@proxy.local:99999"}};
  for (const char* provider : {"openai", "glm", "anthropic", "other"}) {
    LlmConfig config(provider, "m", "k");
    config.api_timeout_ms = 1000;
    try {
      create_client_with_config(config);
      ADD_FAILURE() << provider << ": no error";
    } catch (const nyx::Error& e) {
      EXPECT_EQ(e.message(), "failed to build LLM HTTP client with API timeout") << provider;
      EXPECT_THAT(e.what(), HasSubstr("Invalid HTTP proxy URL: http://***@proxy.local:99999"));
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("hunter2")));
    }
    config.api_timeout_ms.reset();
    try {
      create_client_with_config(config);
      ADD_FAILURE() << provider << ": no error";
    } catch (const nyx::Error& e) {
      EXPECT_EQ(e.message(), "failed to build default HTTP client") << provider;
    }
  }
}

}  // namespace
}  // namespace nyx::llm
