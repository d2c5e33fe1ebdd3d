/*
 * Turns transcripts and JSON bodies into scripted responses for the Messages path, with the stream
 * builders differing only in where they cut the text. The constructor hands the base class that
 * path and a 529 overloaded answer.
 */
#include "testing/llm/anthropic_fixture.hpp"

namespace nyx::testing {

AnthropicFixture::AnthropicFixture()
    : ProviderFixture(std::string(kPath), Response::json(529, std::string(anthropic::error_overloaded()))) {}

Response AnthropicFixture::message(std::string_view body) { return Response::json(200, std::string(body)); }

Response AnthropicFixture::stream(std::string_view transcript, const std::vector<std::size_t>& cuts,
                                  std::chrono::milliseconds delay) {
  Response r = Response::streamed(split_at(transcript, cuts, delay), "text/event-stream; charset=utf-8");
  r.header("Cache-Control", "no-cache");
  return r;
}

Response AnthropicFixture::stream_events(std::string_view transcript, std::chrono::milliseconds delay) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < transcript.size()) {
    std::size_t end = transcript.find("\n\n", start);
    // Keeps the blank line with its event: "a\n\nb\n\n" gives "a\n\n" and "b\n\n". A tail without
    // a blank line becomes the last piece, so the pieces joined equal the transcript.
    end = end == std::string_view::npos ? transcript.size() : end + 2;
    pieces.emplace_back(transcript.substr(start, end - start));
    start = end;
  }
  return Response::sse_raw(std::move(pieces), delay);
}

Response AnthropicFixture::error(int status, std::string_view body, std::optional<std::string> retry_after) {
  Response r = Response::json(status, std::string(body));
  if (retry_after) r.header("retry-after", *retry_after);
  return r;
}

}  // namespace nyx::testing
