#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "core/agent_api/agent_facade.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_options.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "core/llm/openai/client.hpp"
#include "core/store/session_store.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {

// A runtime, a workspace and an Agent on the test configuration. Sessions
// read agent folders in the home directory, so the test has a home of its own.
class SessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<AgentSession> open(SessionOptions options = {}) {
    return rt.block_on(create_session_async(agent, workspace.path().string(), std::move(options)));
  }

  async::Runtime rt;
  testing::TempDir home;
  testing::TempDir workspace;
  testing::ScopedEnv env{{"HOME", home.path().c_str()}, {"USERPROFILE", nullptr}};
  std::shared_ptr<Agent> agent = rt.block_on(Agent::from_config([] {
    auto c = test_code_config();
    c.default_model = "openai/gpt-4o";
    return c;
  }()));
};

// Sessions over the real chat-completions client against the local server,
// whose retries wait on a manual clock that never sleeps.
class OpenAiSessionTest : public ::testing::Test {
 protected:
  OpenAiSessionTest() {
    client->with_base_url(server.base_url() + "/v1/");
    client->set_clock(std::make_shared<async::ManualClock>(true));
  }

  // Options on the test client and `s`, with every permission granted.
  SessionOptions options(std::shared_ptr<store::SessionStore> s) {
    SessionOptions o;
    o.llm_client = client;
    o.session_store = std::move(s);
    o.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
    return o;
  }

  nyx::testing::OpenAiFixture server;
  async::Runtime rt{{.worker_threads = 2}};
  testing::TempDir home;
  testing::TempDir workspace;
  testing::ScopedEnv env{{"HOME", home.path().c_str()}, {"USERPROFILE", nullptr}};
  std::shared_ptr<llm::openai::OpenAiClient> client =
      std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  std::shared_ptr<Agent> agent = rt.block_on(Agent::from_config(test_code_config()));
};

}  // namespace nyx::agent_api
