// libFuzzer target for the event stream sanitizer: a text streamed in any
// pieces, as text deltas and as a tool's output deltas, comes out as one
// delta each, redacted exactly as the whole text is, and a restarted turn
// leaves nothing of its failed attempt. The first byte gives the number of
// cuts, the next bytes their places; the rest is the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/security/agent_event_stream_sanitizer.hpp"
#include "core/security/default_security_provider.hpp"

namespace {

using namespace nyx::events;

std::vector<std::string_view> cut(std::string_view text, std::vector<std::size_t> at) {
  std::sort(at.begin(), at.end());
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t p : at) {
    pieces.push_back(text.substr(from, p - from));
    from = p;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto provider = std::make_shared<nyx::security::DefaultSecurityProvider>();
  if (size == 0) return 0;
  const std::size_t cuts = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < cuts; ++i) at.push_back(text.empty() ? 0 : data[1 + i] % (text.size() + 1));
  const auto pieces = cut(text, at);
  const std::string expected = provider->sanitize_output(text);

  nyx::security::AgentEventStreamSanitizer s(provider);
  std::vector<AgentEvent> out;
  auto push = [&](const AgentEvent& e) {
    auto released = s.push(e);
    out.insert(out.end(), released.begin(), released.end());
  };
  push(TurnStart{1});
  push(TextDelta{"dropped 123-"});
  push(TurnStart{1});
  for (auto piece : pieces) {
    push(TextDelta{std::string(piece)});
    push(ToolOutputDelta{"t1", "bash", std::string(piece)});
  }
  push(ToolEnd{"t1", "bash", std::nullopt, "", 0, std::nullopt, std::nullopt});
  push(End{});

  // turn_start twice, the output delta, tool_end, the text delta, agent_end.
  if (out.size() != 6) std::abort();
  const auto* output = out[2].get_if<ToolOutputDelta>();
  const auto* whole = out[4].get_if<TextDelta>();
  if (!output || !whole || output->delta != expected || whole->text != expected) std::abort();
  if (s.buffered_bytes() != 0) std::abort();
  return 0;
}
