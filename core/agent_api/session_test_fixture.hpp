#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "async/runtime.hpp"
#include "core/agent_api/agent_facade.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/test_code_config.hpp"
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

}  // namespace nyx::agent_api
