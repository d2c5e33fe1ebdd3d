#include "testing/llm/openai_fixture.hpp"

namespace nyx::testing {

OpenAiFixture::OpenAiFixture()
    : ProviderFixture(std::string(kPath), Response::json(500, std::string(openai::error_server()))) {}

Response OpenAiFixture::completion(std::string_view body) { return Response::json(200, std::string(body)); }

Response OpenAiFixture::stream(std::string_view transcript, const std::vector<std::size_t>& cuts,
                               std::chrono::milliseconds delay) {
  Response r = Response::streamed(split_at(transcript, cuts, delay), "text/event-stream");
  r.header("Cache-Control", "no-cache");
  return r;
}

Response OpenAiFixture::stream_bytewise(std::string_view transcript) {
  Response r = Response::streamed(split_every(transcript, 1), "text/event-stream");
  r.header("Cache-Control", "no-cache");
  return r;
}

Response OpenAiFixture::error(int status, std::string_view body, std::optional<std::string> retry_after) {
  Response r = Response::json(status, std::string(body));
  if (retry_after) r.header("Retry-After", *retry_after);
  return r;
}

}  // namespace nyx::testing
