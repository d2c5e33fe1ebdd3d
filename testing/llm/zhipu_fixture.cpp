#include "testing/llm/zhipu_fixture.hpp"

namespace nyx::testing {

// What the provider answers a request it cannot route.
ZhipuFixture::ZhipuFixture()
    : ProviderFixture(std::string(kPath),
                      Response::json(404, R"({"error":{"code":"1211","message":"Unknown Model"}})")) {}

}  // namespace nyx::testing
