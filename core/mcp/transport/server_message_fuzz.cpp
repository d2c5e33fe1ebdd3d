// libFuzzer target for reading what an MCP server sends: stdout bytes cut into
// lines, event-stream bytes cut into events, and each message judged. Any
// input, cut anywhere, gives the same lines, events and scanned id as in one
// piece, and a request of the server always gets a reply that is JSON.
// The first input byte picks the cut; the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/parser.hpp"
#include "core/mcp/transport/line_splitter.hpp"
#include "core/mcp/transport/message_id_scanner.hpp"
#include "core/mcp/transport/server_message.hpp"
#include "core/mcp/transport/sse_reader.hpp"

namespace {

// Small enough that the fuzzer reaches the dropping of long lines.
constexpr std::size_t kMaxLine = 64;

struct Lines {
  std::vector<std::string> lines;
  std::size_t dropped = 0;
  bool operator==(const Lines&) const = default;
};

Lines split_lines(const std::vector<std::string_view>& pieces) {
  nyx::mcp::LineSplitter splitter(kMaxLine);
  Lines out;
  auto keep = [&](std::string_view line) {
    out.lines.emplace_back(line);
    return true;
  };
  for (auto piece : pieces) splitter.feed(piece, keep);
  splitter.finish(keep);
  out.dropped = splitter.dropped_lines();
  return out;
}

std::vector<std::string> split_events(const std::vector<std::string_view>& pieces) {
  nyx::mcp::SseReader reader;
  std::vector<std::string> out;
  for (auto piece : pieces) {
    for (auto& e : reader.feed(piece)) out.push_back(std::move(e));
  }
  return out;
}

std::pair<std::optional<std::uint64_t>, bool> scan(const std::vector<std::string_view>& pieces) {
  nyx::mcp::MessageIdScanner scanner;
  for (auto piece : pieces) scanner.feed(piece);
  return {scanner.id(), scanner.has_method()};
}

void judge(std::string_view text) {
  auto msg = nyx::mcp::read_server_message(text);
  if (auto* asked = std::get_if<nyx::mcp::ServerMessage::Request>(&msg.value)) {
    (void)nyx::json::parse(nyx::mcp::reply_to_server_request(asked->id, asked->method));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = body.empty() ? 0 : data[0] % (body.size() + 1);

  const auto lines = split_lines({body});
  if (lines != split_lines({body.substr(0, cut), body.substr(cut)})) std::abort();
  for (const auto& line : lines.lines) {
    if (line.size() > kMaxLine || line.find('\n') != std::string::npos) std::abort();
    judge(line);
  }

  if (scan({body}) != scan({body.substr(0, cut), body.substr(cut)})) std::abort();

  const auto events = split_events({body});
  if (events != split_events({body.substr(0, cut), body.substr(cut)})) std::abort();
  for (const auto& event : events) judge(nyx::mcp::sse_event_data(event));
  return 0;
}
