/*
 * Backs a local model provider with one POST route and turns a single transcript into several
 * deliveries of the same events. The fixture registers its fallback answer at construction, and
 * later scripts go to the same path. The framing helpers combine an LF to CRLF rewrite with sorted
 * cut positions to build eight streamed responses.
 */
#include "testing/llm/provider_fixture.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "base/json/parser.hpp"

namespace nyx::testing {

ProviderFixture::ProviderFixture(std::string path, Response unrouted) : path_(std::move(path)) {
  // Reads the member, because the `path` parameter has already been moved from in the initializer
  // list.
  server_.route("POST", path_, std::move(unrouted));
}

void ProviderFixture::answer(std::vector<Response> responses) {
  server_.route_sequence("POST", path_, std::move(responses));
}

json::Value ProviderFixture::request_body(std::size_t i) const {
  return json::parse(server_.requests().at(i).body);
}

std::string crlf_framed(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // Expects bare LF input: "a\n\n" becomes "a\r\n\r\n", but an existing "\r\n" would become
    // "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

namespace {

// Up to `n` distinct cut positions inside `size` bytes, in order.
std::vector<std::size_t> random_cuts(std::size_t size, std::size_t n, std::mt19937& rng) {
  std::vector<std::size_t> cuts;
  // Under two bytes there is no inner position, and `size - 1` would give an invalid range,
  // wrapping around at zero.
  if (size < 2) return cuts;
  std::uniform_int_distribution<std::size_t> at(1, size - 1);
  for (std::size_t i = 0; i < n; ++i) cuts.push_back(at(rng));
  std::sort(cuts.begin(), cuts.end());
  // Repeated draws collapse here, so fewer than `n` cuts may come back.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

Response event_stream(std::string_view body, const std::vector<std::size_t>& cuts) {
  return Response::streamed(split_at(body, cuts), "text/event-stream");
}

}  // namespace

std::vector<StreamFraming> framings(std::string_view transcript) {
  // One generator serves all rounds, so adding or reordering draws changes every later cut. A cut
  // may fall between CR and LF or inside a multi-byte character.
  std::mt19937 rng(20240607);
  const std::string crlf = crlf_framed(transcript);
  std::vector<StreamFraming> out;
  out.push_back({"whole", event_stream(transcript, {})});
  out.push_back({"crlf whole", event_stream(crlf, {})});
  for (std::size_t round = 0; round < 3; ++round) {
    // The rounds draw 4, 16 and 28 positions.
    const std::size_t n = 4 + round * 12;
    out.push_back(
        {"cut " + std::to_string(round), event_stream(transcript, random_cuts(transcript.size(), n, rng))});
    out.push_back(
        {"crlf cut " + std::to_string(round), event_stream(crlf, random_cuts(crlf.size(), n, rng))});
  }
  return out;
}

}  // namespace nyx::testing
