#pragma once

// A local Zhipu chat-completions server over real HTTP on loopback: the
// OpenAI-compatible wire format on Zhipu's own path. It answers
// POST /api/paas/v4/chat/completions with scripted responses in turn and
// records what the client sent.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "testing/http_server.hpp"
#include "testing/llm/provider_fixture.hpp"

namespace nyx::testing {

class ZhipuFixture : public ProviderFixture {
 public:
  static constexpr std::string_view kPath = "/api/paas/v4/chat/completions";

  ZhipuFixture();

  // base_url() followed by kPath.
  std::string completions_url() const { return endpoint_url(); }
};

}  // namespace nyx::testing
