#include "testing/llm/zhipu_fixture.hpp"

#include "base/json/parser.hpp"

namespace nyx::testing {

ZhipuFixture::ZhipuFixture() {
  // What the provider answers a request it cannot route.
  server_.route("POST", std::string(kPath),
                Response::json(404, R"({"error":{"code":"1211","message":"Unknown Model"}})"));
}

void ZhipuFixture::answer(std::vector<Response> responses) {
  server_.route_sequence("POST", std::string(kPath), std::move(responses));
}

json::Value ZhipuFixture::request_body(std::size_t i) const {
  return json::parse(server_.requests().at(i).body);
}

}  // namespace nyx::testing
