// Redaction throughput: sanitize_output of the default security provider
// over 10 MB of mixed text (prose, code, logs, with secrets and personal data
// strewn in), next to the same patterns as JavaScript RegExp with the u flag
// in Node over the same text in the same run; and the event stream
// sanitizer's cost per one-byte text delta over 1,000,000 deltas.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>" with the ratio ours /
// peer (above 1: ours is faster); the per-delta line has no peer (0, ratio 0).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "bench/best_time.hpp"
#include "bench/rng.hpp"
#include "core/security/agent_event_stream_sanitizer.hpp"
#include "core/security/default_security_provider.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;
using Clock = std::chrono::steady_clock;
using nyx::bench::Rng;

namespace {

constexpr std::size_t kTextBytes = 10'000'000;
constexpr std::size_t kDeltas = 1'000'000;
constexpr int kRuns = 3;
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

const char* const kPlain[] = {"the ",
                              "file ",
                              "returns ",
                              "error ",
                              "value\n",
                              "path ",
                              "fn main() { ",
                              "} ",
                              "let x = 42; ",
                              "v1.2.3 ",
                              "2024-01-15 ",
                              "naïve ",
                              "日本語 ",
                              "→ ",
                              "INFO ",
                              "request ",
                              "id=7781 ",
                              "took 35ms\n",
                              "http://localhost:8080/ ",
                              "src/lib.rs:120 ",
                              "0x7ffe ",
                              "#[derive(Debug)] "};
const char* const kSecret[] = {"123-45-6789 ",
                               "jane.doe@example.com ",
                               "(555) 123-4567 ",
                               "+1 555-123-4567 ",
                               "4111 1111 1111 1111 ",
                               "4111111111111111 ",
                               "sk-abcdefghijklmnopqrstuvwx ",
                               "AKIAIOSFODNN7EXAMPLE ",
                               "ghp_abcdefghijklmnopqrstuvwxyz0123456789 ",
                               "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl "};

std::string make_text() {
  Rng rng;
  std::string s;
  s.reserve(kTextBytes + 64);
  while (s.size() < kTextBytes) {
    s += rng.below(50) == 0 ? kSecret[rng.below(std::size(kSecret))] : kPlain[rng.below(std::size(kPlain))];
  }
  return s;
}

}  // namespace

int main() {
  const std::string text = make_text();
  security::DefaultSecurityProvider provider;
  std::string redacted;
  const double ours = bench::best_seconds(kRuns, [&] { redacted = provider.sanitize_output(text); });

  testing::TempDir dir;
  dir.write("text.txt", text);
  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  const auto result = testing::run_command({"node", "--expose-gc", (kBenchDir / "security_peer.mjs").string(),
                                            (dir / "text.txt").string(), std::to_string(kRuns)},
                                           options);
  std::smatch m;
  static const std::regex shape(R"re(\{"seconds":([0-9.e+-]+),"bytes":([0-9]+),"out_bytes":([0-9]+)\})re");
  if (result.exit_code != 0 || !std::regex_search(result.out, m, shape)) {
    std::fprintf(stderr, "security_bench: the peer failed (%d): %s%s\n", result.exit_code, result.out.c_str(),
                 result.err.c_str());
    return 1;
  }
  if (std::stoull(m[2]) != text.size() || std::stoull(m[3]) != redacted.size()) {
    std::fprintf(stderr, "security_bench: the peer redacted to %s bytes, ours to %zu\n", m[3].str().c_str(),
                 redacted.size());
    return 1;
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  const double peer = std::stod(m[1]);
  std::printf("BENCH sanitize_output %.1f %.1f MB/s %.2f\n", mb / ours, mb / peer, peer / ours);

  auto shared = std::make_shared<security::DefaultSecurityProvider>();
  const double stream = bench::best_seconds(kRuns, [&] {
    security::AgentEventStreamSanitizer s(shared);
    for (std::size_t i = 0; i < kDeltas; ++i) s.push(events::TextDelta{std::string(1, "ab1 -@x"[i % 7])});
    if (s.push(events::End{}).size() != 2) std::abort();
  });
  std::printf("BENCH stream_sanitizer_delta %.1f 0 ns/delta 0\n",
              stream * 1e9 / static_cast<double>(kDeltas));
  return 0;
}
