#pragma once

// A local Messages-API server over real HTTP on loopback: it answers
// POST /v1/messages with scripted responses in turn and records what the
// client sent.
//
//   AnthropicFixture server;
//   server.answer({AnthropicFixture::stream(anthropic::stream_text())});
//   client.with_base_url(server.base_url());

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "testing/http_server.hpp"
#include "testing/llm/anthropic_transcripts.hpp"
#include "testing/llm/provider_fixture.hpp"

namespace nyx::testing {

class AnthropicFixture : public ProviderFixture {
 public:
  static constexpr std::string_view kPath = "/v1/messages";

  AnthropicFixture();

  // base_url() followed by kPath.
  std::string messages_url() const { return endpoint_url(); }

  // 200 with a whole JSON answer.
  static Response message(std::string_view body);
  // 200 text/event-stream: `transcript` written in pieces cut at `cuts` (byte
  // offsets), each after `delay`.
  static Response stream(std::string_view transcript, const std::vector<std::size_t>& cuts = {},
                         std::chrono::milliseconds delay = {});
  // `transcript` one piece per event, each after `delay`.
  static Response stream_events(std::string_view transcript, std::chrono::milliseconds delay);
  // An error status with a JSON body and, when given, a Retry-After header.
  static Response error(int status, std::string_view body,
                        std::optional<std::string> retry_after = std::nullopt);
};

}  // namespace nyx::testing
