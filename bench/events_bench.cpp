// Agent events written as compact JSON lines and read back, 1,000,000 mixed
// events (text and reasoning deltas, tool calls with arguments and metadata,
// turn ends with usage), next to JSON.stringify and JSON.parse in Node over
// the same lines in the same run.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>" with the ratio ours /
// peer (above 1: ours is faster), for events/s and MB/s of writing and reading.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "bench/best_time.hpp"
#include "bench/rng.hpp"
#include "core/events/agent_event.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;
using Clock = std::chrono::steady_clock;
using nyx::bench::Rng;

namespace {

// Builds a list of mixed events, times writing them all into one string, then times parsing that
// string back line by line. The parsed lines are views into the written text, so writing comes
// first and the text must not change afterwards. Figures are printed only once the parsed events
// equal the originals and a Node process, given the same text as a file, reports the same event
// count and byte size.
constexpr std::size_t kEvents = 1'000'000;
constexpr int kRuns = 3;
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

// Quotes, backslashes and control characters make the writer escape. The newline in "value\n" must
// come out escaped, since the text is later split at raw newlines.
const char* const kWords[] = {"the ",  "file ",  "returns ", "error ", "value\n", "path ",     "\"quoted\" ",
                              "tab\t", "naïve ", "日本語 ",  "→ ",     "fn ",     "{ x: 1 } ", "\\ "};

std::string piece(Rng& rng, std::size_t words) {
  std::string s;
  for (std::size_t i = 0; i < words; ++i) s += kWords[rng.below(std::size(kWords))];
  return s;
}

std::vector<events::AgentEvent> make_events() {
  Rng rng;
  std::vector<events::AgentEvent> out;
  out.reserve(kEvents);
  for (std::size_t i = 0; i < kEvents; ++i) {
    // One draw picks the kind by cumulative bounds: 60% text, 15% reasoning, 5% each for tool
    // start, tool output and turn end, 10% tool end. A 77 fails the first two tests and becomes a
    // ToolStart.
    const std::size_t pick = rng.below(100);
    // Twenty neighbouring indexes share an id: 40 to 59 all give call_2.
    const std::string id = "call_" + std::to_string(i / 20);
    if (pick < 60) {
      out.emplace_back(events::TextDelta{piece(rng, 1 + rng.below(4))});
    } else if (pick < 75) {
      out.emplace_back(events::ReasoningDelta{piece(rng, 1 + rng.below(4))});
    } else if (pick < 80) {
      out.emplace_back(events::ToolStart{id, "read"});
    } else if (pick < 85) {
      out.emplace_back(events::ToolOutputDelta{id, "bash", piece(rng, 6)});
    } else if (pick < 90) {
      out.emplace_back(events::TurnEnd{i, llm::TokenUsage{1200 + i, 300, 1500 + i, 1000, std::nullopt}});
    } else {
      json::Value args{{"path", "src/module_" + std::to_string(i % 97) + ".rs"}, {"limit", 200}};
      json::Value meta{{"lines", 120}, {"truncated", false}, {"file_path", "src/a.rs"}};
      std::optional<events::ToolErrorKind> kind;
      if (pick == 99) kind = events::ToolErrorKind::NotFound{"src/missing.rs"};
      // Braced arguments are evaluated left to right, so kind is tested before it is moved from.
      out.emplace_back(events::ToolEnd{id, "read", std::move(args), piece(rng, 30), kind ? 1 : 0,
                                       std::move(meta), std::move(kind)});
    }
  }
  return out;
}

void report(const char* name, double ours, double peer, const char* unit) {
  std::printf("BENCH %s %.1f %.1f %s %.2f\n", name, ours, peer, unit, ours / peer);
}

}  // namespace

int main() {
  const auto events = make_events();

  std::string text;
  const double write_seconds = bench::best_seconds(kRuns, [&] {
    text.clear();
    json::Writer w(text);
    for (const auto& e : events) {
      e.to_json(w);
      text += '\n';
    }
  });

  std::vector<std::string_view> lines;
  lines.reserve(kEvents);
  // A newline follows each event, so the last find still succeeds and at ends on the size: for
  // "a\nb\n" it goes 0, 2, 4.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.emplace_back(text.data() + at, end - at);
    at = end + 1;
  }
  std::vector<events::AgentEvent> read;
  const double read_seconds = bench::best_seconds(kRuns, [&] {
    // The vector lives outside the lambda so that the last run's events can be compared below.
    // From the second run on, destroying the previous events is part of the timed work.
    read.clear();
    read.reserve(lines.size());
    for (auto line : lines) read.push_back(events::AgentEvent::from_text(line));
  });
  std::size_t same = 0;
  for (std::size_t i = 0; i < read.size(); ++i) same += read[i] == events[i];
  if (same != events.size()) {
    std::fprintf(stderr, "events_bench: %zu of %zu events read back unequal\n", events.size() - same,
                 events.size());
    return 1;
  }

  testing::TempDir dir;
  dir.write("events.jsonl", text);
  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  const auto result = testing::run_command({"node", "--expose-gc", (kBenchDir / "events_peer.mjs").string(),
                                            (dir / "events.jsonl").string(), std::to_string(kRuns)},
                                           options);
  // The match holds iterators into result.out, which must outlive it.
  std::smatch m;
  static const std::regex shape(
      R"re(\{"read_seconds":([0-9.e+-]+),"write_seconds":([0-9.e+-]+),"events":([0-9]+),"bytes":([0-9]+)\})re");
  if (result.exit_code != 0 || !std::regex_search(result.out, m, shape)) {
    std::fprintf(stderr, "events_bench: the peer failed (%d): %s%s\n", result.exit_code, result.out.c_str(),
                 result.err.c_str());
    return 1;
  }
  const double peer_read = std::stod(m[1]);
  const double peer_write = std::stod(m[2]);
  // Equal counts and sizes show that both sides handled the same amount of text, without which the
  // rates could not be compared.
  if (std::stoull(m[3]) != kEvents || std::stoull(m[4]) != text.size()) {
    std::fprintf(stderr, "events_bench: the peer wrote other text (%s bytes, ours %zu)\n", m[4].str().c_str(),
                 text.size());
    return 1;
  }

  const double n = static_cast<double>(kEvents);
  const double mb = static_cast<double>(text.size()) / 1e6;
  // These are rates, so a shorter time gives a larger figure: 0.5 s against 1 s prints 2000000.0,
  // 1000000.0 and 2.00. The MB/s line divides the same times and so has the same ratio.
  report("events_write", n / write_seconds, n / peer_write, "events/s");
  report("events_write_mb", mb / write_seconds, mb / peer_write, "MB/s");
  report("events_read", n / read_seconds, n / peer_read, "events/s");
  report("events_read_mb", mb / read_seconds, mb / peer_read, "MB/s");
  return 0;
}
