#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::testing {

// What every local model-provider server shares: one POST endpoint answered
// with scripted responses in turn, and the requests it recorded. While it
// lives, the proxy variables are removed, so clients built after it (members
// declared after it in a test) talk to it directly whatever the machine's
// proxy settings.
class ProviderFixture {
 public:
  // `unrouted`: the answer before any is scripted (what the provider says to
  // a request it cannot serve).
  ProviderFixture(std::string path, Response unrouted);

  // "http://127.0.0.1:PORT", the base URL to give a client.
  std::string base_url() const { return server_.url(); }
  HttpServer& server() { return server_; }

  // The answers to the next requests, in turn; the last one then repeats.
  void answer(std::vector<Response> responses);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t request_count() const { return server_.request_count(); }
  // The JSON body of request `i` (0-based).
  json::Value request_body(std::size_t i) const;

 protected:
  // base_url() followed by the endpoint's path.
  std::string endpoint_url() const { return server_.url(path_); }

 private:
  ScopedEnv no_proxies_{no_proxy_variables()};
  std::string path_;
  HttpServer server_;
};

// `text` with every "\n" written as "\r\n" (servers that frame with CRLF).
std::string crlf_framed(std::string_view text);

// One way a network may hand a streamed body over.
struct StreamFraming {
  std::string name;
  Response response;
};

// `transcript` as a 200 event stream, served whole, cut at random byte
// positions (a fixed seed, so every run cuts alike), and both again with CR LF
// framing: whatever the framing, a client must read the same events.
std::vector<StreamFraming> framings(std::string_view transcript);

}  // namespace nyx::testing
