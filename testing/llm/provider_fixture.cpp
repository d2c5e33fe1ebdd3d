#include "testing/llm/provider_fixture.hpp"

#include <utility>

#include "base/json/parser.hpp"

namespace nyx::testing {

ProviderFixture::ProviderFixture(std::string path, Response unrouted) : path_(std::move(path)) {
  server_.route("POST", path_, std::move(unrouted));
}

void ProviderFixture::answer(std::vector<Response> responses) {
  server_.route_sequence("POST", path_, std::move(responses));
}

json::Value ProviderFixture::request_body(std::size_t i) const {
  return json::parse(server_.requests().at(i).body);
}

}  // namespace nyx::testing
