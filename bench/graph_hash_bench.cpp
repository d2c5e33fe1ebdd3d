// The state hash's cost per appended event as the graph grows: one element
// update (two SHA-256 over one element's text) and the 59-byte digest, at
// 10 to 10,000 objects. The floor is three SHA-256 computations on 256-byte
// blocks at the speed `openssl speed` measures in the same run.
//
// Prints:
//   # graph_hash_append n=<objects>: <ns> ns per append   (one line per size)
//   # graph_hash_append n=10000, 10 objects updated: <ns> ns per append
//   BENCH graph_hash_append <ours ns at 10,000> <floor ns> ns/append(lower-better) <ours/floor>
//   BENCH graph_hash_flatness <ns at 10,000> <ns at 10> ns/append(lower-better) <ratio>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json/parser.hpp"
#include "bench/best_time.hpp"
#include "bench/rng.hpp"
#include "core/state_graph/graph.hpp"
#include "core/state_graph/structural_hash.hpp"

namespace {

using namespace nyx::state_graph;

std::string object_id(std::size_t i) { return "task-" + std::to_string(i); }

// ns per append on a graph of `n` objects, each event updating one of the
// first `targets` of them (all by default): with few targets the elements
// stay in cache, which separates the work per append from memory misses.
double append_ns(std::size_t n, std::size_t targets = 0) {
  if (targets == 0) targets = n;
  nyx::bench::Rng rng;
  StateGraph graph;
  StructuralHash hash;
  const Value data =
      nyx::json::parse(R"({"title":"Write the report","done":false,"priority":3,"tags":["a","b"]})");
  for (std::size_t i = 0; i < n; ++i) {
    const GraphEvent e = ev::ObjectCreated{object_id(i), "task", data};
    hash.apply(e, graph);
    graph.apply(e);
  }
  constexpr std::size_t kEvents = 20000;
  std::vector<GraphEvent> events;
  events.reserve(kEvents);
  for (std::size_t i = 0; i < kEvents; ++i) {
    Value d = data;
    d["priority"] = rng.below(10);
    events.push_back(ev::ObjectUpdated{object_id(rng.below(targets)), 2, std::move(d)});
  }
  std::size_t sink = 0;
  const double seconds = nyx::bench::best_seconds(5, [&] {
    for (const auto& e : events) {
      // As an append does: the event on a copy of the hash, kept when it
      // succeeds, then the state hash at the new version.
      StructuralHash next = hash;
      next.apply(e, graph);
      hash = next;
      sink += hash.digest(graph.version + 1)[0];
    }
  });
  if (sink == 1) std::puts("");
  return seconds / kEvents * 1e9;
}

// ns per SHA-256 of one 256-byte block, from `openssl speed`.
double openssl_block_ns() {
  FILE* p = popen("openssl speed -mr -seconds 1 -bytes 256 sha256 2>/dev/null", "r");
  if (!p) return 0;
  char line[256];
  double bytes_per_second = 0;
  while (std::fgets(line, sizeof line, p)) {
    const std::string s = line;
    if (s.rfind("+F:", 0) == 0) bytes_per_second = std::atof(s.substr(s.rfind(':') + 1).c_str());
  }
  pclose(p);
  return bytes_per_second > 0 ? 256.0 / bytes_per_second * 1e9 : 0;
}

}  // namespace

int main() {
  double at_10 = 0, at_10000 = 0;
  for (std::size_t n : {10, 100, 1000, 10000}) {
    const double ns = append_ns(n);
    std::printf("# graph_hash_append n=%zu: %.0f ns per append\n", n, ns);
    if (n == 10) at_10 = ns;
    if (n == 10000) at_10000 = ns;
  }
  std::printf("# graph_hash_append n=10000, 10 objects updated: %.0f ns per append\n", append_ns(10000, 10));
  const double floor = 3 * openssl_block_ns();
  if (floor <= 0) {
    std::fprintf(stderr, "graph_hash_bench: openssl speed gave no figure\n");
    return 1;
  }
  std::printf("BENCH graph_hash_append %.0f %.0f ns/append(lower-better) %.2f\n", at_10000, floor,
              at_10000 / floor);
  std::printf("BENCH graph_hash_flatness %.0f %.0f ns/append(lower-better) %.2f\n", at_10000, at_10,
              at_10000 / at_10);
  return 0;
}
