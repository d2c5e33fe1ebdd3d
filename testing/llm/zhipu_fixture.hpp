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

namespace nyx::testing {

class ZhipuFixture {
 public:
  static constexpr std::string_view kPath = "/api/paas/v4/chat/completions";

  ZhipuFixture();

  std::string base_url() const { return server_.url(); }
  std::string completions_url() const { return server_.url(std::string(kPath)); }
  HttpServer& server() { return server_; }

  // The answers to the next requests, in turn; the last one then repeats.
  void answer(std::vector<Response> responses);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t request_count() const { return server_.request_count(); }
  json::Value request_body(std::size_t i) const;

 private:
  HttpServer server_;
};

}  // namespace nyx::testing
