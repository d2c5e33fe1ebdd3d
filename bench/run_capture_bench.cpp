// 100,000 text deltas of token size (a few bytes to about 20) taken in by a
// run's collector as a model stream hands them on: each made from its text
// and sent on the run's bounded loop channel (capacity 2048) to the collector
// of a real session (default retention of 2048 events and 8 MiB per run, no
// security provider, no hooks), with the run's broadcast and barrier channels
// open beside it as a run holds them; timed to the collector's end, best of
// 7 runs. Next to it, in the same run, the same events only serialised as
// compact JSON (AgentEvent::to_compact_json), which the run store does to
// measure each record it keeps, best of 7.
//
// Prints "BENCH run_capture <ours> <serialise-only> events/s <ratio>" with the
// ratio collector time / serialise-only time, and whether the target of at
// most 2 (the collector adds at most 2x) holds.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/mpsc.hpp"
#include "async/runtime.hpp"
#include "bench/best_time.hpp"
#include "bench/rng.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/runtime_events.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "core/events/agent_event.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;
using nyx::bench::Rng;

namespace {

constexpr std::size_t kEvents = 100'000;
constexpr std::size_t kLoopCapacity = 2048;    // the blocking run's loop channel
constexpr std::size_t kRetainedEvents = 2048;  // a session's default per run (and 8 MiB)
constexpr int kRuns = 7;
constexpr double kTarget = 2.0;

// Pieces of model output as tokenisers cut them: words with their leading
// space, punctuation, line breaks and indentation, code, non-ASCII text.
// clang-format off
const char* const kTokens[] = {
    "The", " file", " returns", " an", " error", " when", " the", " path", " is", " missing", ".", ",",
    "\n", "\n\n", "    ", "fn", " main", "()", " {", "}", " =>", "::", "std", "::string", " const", "&",
    " value", "_ms", " \"", "\"", "\\n", "\t", " naïve", " 日本", "語", " →", " `", "`", "**",
    " implementation", " configuration", " asynchronously", "0", "42", " 2048", " retained", " records", ":",
};
// clang-format on

std::vector<std::string> make_texts() {
  Rng rng;
  std::vector<std::string> out;
  out.reserve(kEvents);
  for (std::size_t i = 0; i < kEvents; ++i) {
    std::string text = kTokens[rng.below(std::size(kTokens))];
    // Now and then two tokens arrive in one chunk, still under about 20 bytes.
    if (rng.below(5) == 0) {
      const std::string more = kTokens[rng.below(std::size(kTokens))];
      if (text.size() + more.size() <= 20) text += more;
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

int main() {
  async::Runtime rt;
  testing::TempDir workspace("nyx-run-capture-bench");
  auto agent = rt.block_on(agent_api::Agent::from_config([] {
    auto c = agent_api::test_code_config();
    c.default_model = "openai/gpt-4o";
    return c;
  }()));
  auto session = rt.block_on(agent_api::create_session_async(agent, workspace.path().string(), std::nullopt));
  const auto texts = make_texts();
  std::vector<events::AgentEvent> deltas;
  deltas.reserve(kEvents);
  for (const auto& t : texts) deltas.emplace_back(events::TextDelta{t});

  // One run per timed pass, registered beforehand.
  int run_number = 0;
  std::string run_id;
  auto prepare = [&] {
    run_id = "run-capture-" + std::to_string(run_number++);
    rt.block_on(session->run_store->create_run_with_id(run_id, session->session_id, "capture"));
  };
  auto capture = [&]() -> async::Awaitable<void> {
    auto [loop_tx, loop_rx] = async::mpsc::channel<events::AgentEvent>(kLoopCapacity);
    auto [run_tx, run_rx] = agent_api::run_agent_event_channel(agent_api::kRunBroadcastCapacity);
    auto collector = agent_api::RuntimeEventSink::spawn_collector(
        agent_api::RuntimeEventSink::from_session(*session, run_id), std::move(loop_rx), std::move(run_rx));
    // As a model stream does, each delta is made from its text as it is sent.
    for (const auto& t : texts) {
      events::AgentEvent delta(events::TextDelta{t});
      co_await loop_tx.send(std::move(delta));
    }
    // The run returns: its senders go with its invocation.
    loop_tx.reset();
    { auto gone = std::move(run_tx); }
    co_await collector.join();
  };

  double collector_seconds = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    prepare();
    collector_seconds = std::min(collector_seconds, bench::best_seconds(1, [&] { rt.block_on(capture()); }));
    // Everything sent was counted, the newest kept in order.
    auto snapshot = rt.block_on(session->run_store->snapshot(run_id));
    auto kept = rt.block_on(session->run_store->events(run_id));
    bool same = snapshot && snapshot->event_count == kEvents && kept.size() == kRetainedEvents;
    for (std::size_t i = 0; same && i < kept.size(); ++i) {
      const std::size_t at = kEvents - kept.size() + i;
      same = kept[i].sequence == at && kept[i].event == deltas[at];
    }
    if (!same) {
      std::fprintf(stderr,
                   "run_capture_bench: the run store holds other events (%zu of %zu counted, %zu kept)\n",
                   snapshot ? static_cast<std::size_t>(snapshot->event_count) : 0, kEvents, kept.size());
      return 1;
    }
  }

  std::size_t bytes = 0;
  const double serialise_seconds = bench::best_seconds(kRuns, [&] {
    bytes = 0;
    for (const auto& e : deltas) bytes += e.to_compact_json().size();
  });
  if (bytes == 0) return 1;

  const double n = static_cast<double>(kEvents);
  const double ratio = collector_seconds / serialise_seconds;
  std::printf("BENCH run_capture %.1f %.1f events/s %.2f\n", n / collector_seconds, n / serialise_seconds,
              ratio);
  std::printf(
      "run_capture_bench: %zu text deltas (%.1f bytes of JSON each); target collector <= %.0fx "
      "serialise-only: %s\n",
      kEvents, static_cast<double>(bytes) / n, kTarget, ratio <= kTarget ? "met" : "missed");
  rt.block_on([&]() -> async::Awaitable<void> { co_await agent->close_agent(); }());
  return 0;
}
