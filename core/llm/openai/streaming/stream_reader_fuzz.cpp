// libFuzzer target for the streamed-answer reader: any body, cut anywhere,
// gives exactly the events it gives in one piece (and never crashes).
// The first input byte picks the cut; the rest is the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "async/clock.hpp"
#include "core/llm/openai/streaming/stream_reader.hpp"

namespace {

std::vector<nyx::llm::StreamEvent> read(const std::vector<std::string_view>& pieces) {
  auto clock = std::make_shared<nyx::async::ManualClock>();
  nyx::llm::openai::StreamReader reader({"openai", "m", "http://h", clock, clock->now()});
  std::vector<nyx::llm::StreamEvent> events;
  for (std::string_view piece : pieces) {
    if (reader.feed(piece, events)) return events;
  }
  reader.finish(false, events);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = body.empty() ? 0 : data[0] % (body.size() + 1);
  const auto whole = read({body});
  const auto split = read({body.substr(0, cut), body.substr(cut)});
  if (whole != split) std::abort();
  return 0;
}
