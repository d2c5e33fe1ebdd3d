// Memory extraction on the main road: the gate plus the building of the
// extraction prompt for a 200-message history (the transcript budget walk,
// compaction, the related-memory block and redaction over the 8,000-character
// transcript), timed per run as the median of many; and the secret filter's
// throughput over 10 MB of mixed text next to `rg -c` with the same five
// patterns (PCRE2), the floor of merely finding the matches, in the same run.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>", the ratio above 1 when
// ours is better. The gate line's peer is its budget, 1 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/best_time.hpp"
#include "bench/rng.hpp"
#include "core/agent/memory_extraction_runtime.hpp"
#include "core/llm/message.hpp"
#include "core/memory_extraction/compact.hpp"
#include "core/memory_extraction/extraction_prompt.hpp"
#include "core/memory_extraction/related_memories.hpp"
#include "core/memory_extraction/sensitive_material.hpp"
#include "core/memory_extraction/turn_transcript.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;
using Clock = std::chrono::steady_clock;
using nyx::bench::Rng;

namespace {

constexpr std::size_t kHistoryMessages = 200;
constexpr int kGateRounds = 2000;
constexpr std::size_t kTextBytes = 10'000'000;
constexpr int kRuns = 3;

const char* const kWords[] = {"the ",      "build ",  "fails ",  "when ",     "naïve ",     "日本語 ",
                              "src/a.rs ", "v1.2.3 ", "error: ", "expected ", "value\n",    "let x = 42; ",
                              "→ ",        "INFO ",   "path ",   "request ",  "took 35ms\n"};
const char* const kSecrets[] = {"sk-abcdefghijklmnopqrstuvwx ", "AKIAIOSFODNN7EXAMPLE ",
                                "ghp_abcdefghijklmnopqrstuvwxyz0123456789 ", "password=hunter2222 ",
                                "github_pat_11ABCDEFGHIJKLMNOPQRSTUV "};

std::string mixed_text(Rng& rng, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 64);
  while (s.size() < bytes) {
    s += rng.below(40) == 0 ? kSecrets[rng.below(std::size(kSecrets))] : kWords[rng.below(std::size(kWords))];
  }
  return s;
}

double gate_and_prompt_p50_ms() {
  Rng rng;
  agent::MemoryExtractionSnapshot snapshot;
  for (std::size_t i = 0; i < kHistoryMessages; ++i) {
    llm::Message m = llm::Message::user(mixed_text(rng, 80 + rng.below(1600)));
    if (i % 2) m.role = "assistant";
    snapshot.messages.push_back(std::move(m));
  }
  snapshot.tool_calls_count = 3;
  snapshot.recent_tool_signatures = {"read:1a2b => ok", "grep:3c4d => ok", "edit:5e6f => ok"};
  std::vector<memory::MemoryItem> related;
  for (int i = 0; i < 5; ++i) related.push_back(memory::MemoryItem::create(mixed_text(rng, 400)));
  const std::string request = "Please fix the failing build and remember the root cause";
  const std::string answer = mixed_text(rng, 1500);

  std::vector<double> ms;
  ms.reserve(kGateRounds);
  std::size_t sink = 0;
  for (int r = 0; r < kGateRounds; ++r) {
    const auto start = Clock::now();
    if (!agent::should_attempt_llm_memory_extraction(snapshot, request, answer)) std::abort();
    const std::string transcript = memory_extraction::turn_transcript(snapshot.messages, 8000);
    sink += memory_extraction::redact_sensitive_text(transcript).size();
    const auto context = memory_extraction::format_related_memories_for_extraction(related);
    sink += memory_extraction::build_extraction_prompt(request, answer, transcript, context.text, 5).size();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (sink == 0) std::abort();
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  const double p50 = gate_and_prompt_p50_ms();
  std::printf("BENCH memory_extraction_gate %.4f 1.0000 ms_p50 %.2f\n", p50, 1.0 / p50);

  Rng rng;
  const std::string text = mixed_text(rng, kTextBytes);
  std::string redacted;
  const double ours =
      bench::best_seconds(kRuns, [&] { redacted = memory_extraction::redact_sensitive_text(text); });
  if (redacted.find(memory_extraction::kRedactedMarker) == std::string::npos) std::abort();

  testing::TempDir dir;
  dir.write("text.txt", text);
  std::vector<std::string> argv = {"rg", "-c", "-P"};
  for (std::string_view p : memory_extraction::kSensitiveMemoryPatterns) {
    argv.emplace_back("-e");
    argv.emplace_back(p);
  }
  argv.push_back((dir / "text.txt").string());
  int exit_code = 0;
  std::string out;
  const double peer = bench::best_seconds(kRuns, [&] {
    const auto result = testing::run_command(argv);
    exit_code = result.exit_code;
    out = result.out;
  });
  if (exit_code != 0 || std::stoull(out) == 0) {
    std::fprintf(stderr, "memory_extraction_bench: rg failed (%d): %s\n", exit_code, out.c_str());
    return 1;
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("BENCH memory_redact_mb %.1f %.1f MB/s %.2f\n", mb / ours, mb / peer, peer / ours);
  return 0;
}
