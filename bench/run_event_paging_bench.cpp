// A run recording 2,048 events while a host pages through them in pages of
// 256: the run store's event map is read-locked for each page, so the
// writer's record_event may wait for a reader. 20 rounds, a new run each;
// the writer's time per recorded event is measured one by one.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>":
//   run_event_paging_writer_p99: the writer's p99 with the reader paging,
//     against the 1 ms stall a run may suffer from a reader;
//   run_event_paging_writer_p99_vs_alone: the same p99 against the writer's
//     p99 with no reader, in the same run.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "core/events/agent_event.hpp"
#include "core/runs/in_memory_run_store.hpp"

namespace {

using namespace nyx;

constexpr int kEvents = 2048;
constexpr std::size_t kPage = 256;
constexpr int kRounds = 20;
constexpr double kTargetMs = 1.0;

async::Awaitable<void> record_run(std::shared_ptr<runs::InMemoryRunStore> store, std::string run_id,
                                  std::shared_ptr<std::vector<double>> ms) {
  const std::string text(96, 'x');
  for (int i = 0; i < kEvents; ++i) {
    const auto start = std::chrono::steady_clock::now();
    co_await store->record_event(run_id, events::AgentEvent(events::TextDelta{text}));
    ms->push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
}

// Pages from the start until it has seen every event of the run.
async::Awaitable<std::uint64_t> page_run(std::shared_ptr<runs::InMemoryRunStore> store, std::string run_id) {
  std::optional<std::uint64_t> cursor;
  std::uint64_t seen = 0;
  while (seen < kEvents) {
    auto page = co_await store->event_page(run_id, cursor, kPage);
    if (!page) continue;
    seen += page->events.size();
    cursor = page->next_after_sequence;
  }
  co_return seen;
}

double p99(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() * 99 / 100];
}

double writer_p99(async::Runtime& rt, bool with_reader) {
  auto ms = std::make_shared<std::vector<double>>();
  ms->reserve(static_cast<std::size_t>(kEvents) * kRounds);
  for (int round = 0; round < kRounds; ++round) {
    auto store = runs::InMemoryRunStore::with_retention_limits(std::nullopt, kEvents, std::nullopt);
    const std::string run_id = "run-" + std::to_string(round);
    rt.block_on(store->create_run_with_id(run_id, "bench-session", "page me"));
    auto writer = rt.spawn(record_run(store, run_id, ms));
    if (with_reader) {
      const auto seen = rt.block_on(page_run(store, run_id));
      if (seen != kEvents)
        std::fprintf(stderr, "run_event_paging_bench: the reader saw %llu\n",
                     static_cast<unsigned long long>(seen));
    }
    rt.block_on(writer.join());
  }
  return p99(*ms);
}

}  // namespace

int main() {
  async::Runtime rt{{.worker_threads = 2}};
  const double alone = writer_p99(rt, false);
  const double paged = writer_p99(rt, true);
  std::printf("BENCH run_event_paging_writer_p99 %.4f %.4f ms(lower-better) %.3f\n", paged, kTargetMs,
              paged / kTargetMs);
  std::printf("BENCH run_event_paging_writer_p99_vs_alone %.4f %.4f ms(lower-better) %.3f\n", paged, alone,
              paged / alone);
  std::printf("writer p99 with a paging reader %s the 1 ms target\n",
              paged <= kTargetMs ? "meets" : "MISSES");
  return 0;
}
