#pragma once

// A local chat-completions server over real HTTP on loopback: it answers
// POST /v1/chat/completions with scripted responses in turn and records what
// the client sent.
//
//   OpenAiFixture server;
//   server.answer({OpenAiFixture::error(429, openai::error_rate_limit(), "2"),
//                  OpenAiFixture::stream(openai::stream_text())});
//   client.with_base_url(server.base_url());

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "testing/http_server.hpp"
#include "testing/llm/openai_transcripts.hpp"

namespace nyx::testing {

class OpenAiFixture {
 public:
  static constexpr std::string_view kPath = "/v1/chat/completions";

  OpenAiFixture();

  // "http://127.0.0.1:PORT", the base URL to give a client.
  std::string base_url() const { return server_.url(); }
  // base_url() followed by kPath.
  std::string completions_url() const { return server_.url(std::string(kPath)); }
  HttpServer& server() { return server_; }

  // The answers to the next requests, in turn; the last one then repeats.
  void answer(std::vector<Response> responses);

  // 200 with a whole JSON answer.
  static Response completion(std::string_view body);
  // 200 text/event-stream: `transcript` written in pieces cut at `cuts` (byte
  // offsets), each after `delay`.
  static Response stream(std::string_view transcript, const std::vector<std::size_t>& cuts = {},
                         std::chrono::milliseconds delay = {});
  // `transcript` one byte per piece.
  static Response stream_bytewise(std::string_view transcript);
  // An error status with a JSON body and, when given, a Retry-After header.
  static Response error(int status, std::string_view body,
                        std::optional<std::string> retry_after = std::nullopt);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t request_count() const { return server_.request_count(); }
  // The JSON body of request `i` (0-based).
  json::Value request_body(std::size_t i) const;

 private:
  HttpServer server_;
};

}  // namespace nyx::testing
