/*
 * Checks that the Anthropic, Zhipu and OpenAI clients reach their local servers even when the
 * environment names a proxy that cannot answer. Each block starts a fixture, scripts one answer,
 * then builds a client and points it at the fixture's address. That order matters, because the
 * proxy variables are removed only while a fixture lives.
 */
#include "testing/llm/provider_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "core/llm/anthropic/client.hpp"
#include "core/llm/openai/client.hpp"
#include "core/llm/zhipu/client.hpp"
#include "testing/free_port.hpp"
#include "testing/llm/anthropic_fixture.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/zhipu_fixture.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::testing {
namespace {

// A machine whose proxy variables point at a port where nothing listens:
// clients built while a provider fixture lives still reach it directly.
TEST(ProviderFixtureTest, ClientsBuiltBesideItBypassTheMachinesProxy) {
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(free_port());
  // Set before any fixture exists, so that each fixture's removal of the proxy variables acts on
  // top of these values. Both spellings are covered, lower and upper case.
  ScopedEnv machine{{"http_proxy", dead_proxy.c_str()},
                    {"HTTP_PROXY", dead_proxy.c_str()},
                    {"all_proxy", dead_proxy.c_str()},
                    {"ALL_PROXY", dead_proxy.c_str()}};
  async::Runtime rt{{.worker_threads = 1}};
  const std::vector<llm::Message> prompt{llm::Message::user("hi")};

  {
    AnthropicFixture server;
    server.answer({AnthropicFixture::message(anthropic::message_text())});
    auto client = std::make_shared<llm::anthropic::AnthropicClient>("k", "m");
    client->with_base_url(server.base_url());
    // The scripted text can arrive only if the request reached the fixture; one sent to the dead
    // proxy port would fail instead.
    EXPECT_EQ(rt.block_on(client->complete(prompt, std::nullopt, {})).text(), "Hello! How can I help?");
  }
  {
    ZhipuFixture server;
    // This fixture is given the same OpenAI-format completion as the last block.
    server.answer({OpenAiFixture::completion(openai::completion_text())});
    auto client = std::make_shared<llm::zhipu::ZhipuClient>("k", "glm-4");
    // The address is set on the wrapped client, which `inner()` exposes.
    client->inner().with_base_url(server.base_url());
    EXPECT_EQ(rt.block_on(client->complete(prompt, std::nullopt, {})).text(), "Hello! How can I help?");
  }
  {
    OpenAiFixture server;
    server.answer({OpenAiFixture::completion(openai::completion_text())});
    auto client = std::make_shared<llm::openai::OpenAiClient>("k", "m");
    client->with_base_url(server.base_url());
    EXPECT_EQ(rt.block_on(client->complete(prompt, std::nullopt, {})).text(), "Hello! How can I help?");
  }
}

}  // namespace
}  // namespace nyx::testing
