// Recall over the file memory store: search plus the fetch (and access
// write-back) of 5 items, over 1,000 and 10,000 stored memories.
//
// Prints:
//   BENCH memory_recall_1k <ms> ms/recall(lower-better)
//   BENCH memory_recall_10k <ms> ms/recall(lower-better)
//   BENCH memory_recall_scaling <10k/1k> ratio(lower-better, at most 12)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/json/writer.hpp"
#include "base/time/clock.hpp"
#include "bench/rng.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nyx::memory::FileMemoryStore;
using nyx::memory::IndexEntry;
using nyx::memory::MemoryItem;

// The queries in ms_per_recall are made up of words from this list, so they have stored text to
// match. Dropping or renaming a word here can change what those queries find.
const char* const kWords[] = {"build", "cache",  "deploy", "test",   "config", "error", "retry", "index",
                              "query", "rust",   "node",   "python", "docker", "helm",  "proxy", "timeout",
                              "token", "schema", "lint",   "format", "branch", "merge", "patch", "review"};

// Writes the directory directly (as many stores over time would have left it).
void fill(const std::filesystem::path& dir, std::size_t n) {
  std::filesystem::create_directories(dir / "items");
  std::vector<IndexEntry> rows;
  nyx::bench::Rng rng;
  const auto now = nyx::time::now();
  for (std::size_t i = 0; i < n; ++i) {
    std::string content = "memory " + std::to_string(i) + ":";
    for (int w = 0; w < 24; ++w) content += std::string(" ") + kWords[rng.next() % std::size(kWords)];
    // Creation times spread over the last 90 days, since the remainder stays below 90 * 86400 =
    // 7,776,000 seconds. The cast to a signed type comes before the subtraction, which keeps the
    // arithmetic signed. Importance falls between 0.00 and 0.99.
    auto item =
        MemoryItem::create(content, {now.seconds - static_cast<std::int64_t>(rng.next() % (90 * 86400)), 0})
            .with_importance(static_cast<float>(rng.next() % 100) / 100.0f)
            .with_tag(kWords[rng.next() % std::size(kWords)]);
    std::string text;
    nyx::json::Writer w(text, nyx::json::Style::pretty);
    item.to_json(w);
    std::FILE* f = std::fopen((dir / "items" / (item.id + ".json")).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // Each row is taken from the same item that was just written, so the index and the files under
    // items/ agree on ids.
    rows.push_back(IndexEntry::from_item(item));
  }
  std::string index;
  nyx::json::Writer w(index);
  w.value(rows);
  std::FILE* f = std::fopen((dir / "index.json").c_str(), "wb");
  std::fwrite(index.data(), 1, index.size(), f);
  std::fclose(f);
}

double ms_per_recall(nyx::async::Runtime& rt, std::size_t n) {
  // A fresh directory for each size keeps the two populations apart. Being declared before the
  // store, it is also destroyed after it.
  nyx::testing::TempDir tmp("nyx-memory-bench");
  fill(tmp / "mem", n);
  // Opened once and outside the timed region, so the cost of opening is not part of a recall.
  auto store = rt.block_on(FileMemoryStore::open(tmp / "mem"));
  const char* const queries[] = {"deploy helm timeout", "build cache", "retry token error", "docker proxy"};
  rt.block_on(store->search(queries[0], 5));  // warm the page cache
  std::vector<double> times;
  // Fifteen rounds cycle through four queries: the first three run four times each, the last one
  // three times.
  for (int round = 0; round < 15; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto found = rt.block_on(store->search(queries[round % 4], 5));
    // The clock is read before the size check, so the warning below costs no measured time.
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (found.size() != 5) std::fprintf(stderr, "recall found %zu items\n", found.size());
  }
  std::sort(times.begin(), times.end());
  // With 15 sorted times this is index 7, the exact middle, so a few slow rounds do not move the
  // result.
  return times[times.size() / 2];
}

}  // namespace

int main() {
  nyx::async::Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  const double small = ms_per_recall(rt, 1000);
  const double large = ms_per_recall(rt, 10000);
  std::printf("BENCH memory_recall_1k %.3f ms/recall(lower-better)\n", small);
  std::printf("BENCH memory_recall_10k %.3f ms/recall(lower-better)\n", large);
  // Cost growing in step with the store would give about 10. The bound of 12 is only printed: the
  // exit code is 0 whatever the ratio.
  std::printf("BENCH memory_recall_scaling %.2f ratio(lower-better, at most 12)\n", large / small);
  return 0;
}
