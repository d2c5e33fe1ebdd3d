// Web search against its peers, on inputs made here:
//   browser_render_cold / _warm: start of the pool to the first rendered
//     local page, and a further page in the running browser, against npm
//     playwright-core driving the same Chromium binary (medians).
//   search_rank_1000: ranking and merging 1,000 hits from 8 engines, in
//     microseconds, against the 1 ms budget.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "bench/best_time.hpp"
#include "browser/browser_pool.hpp"
#include "browser/browser_status.hpp"
#include "search/rank.hpp"
#include "testing/command.hpp"
#include "testing/http_server.hpp"
#include "testing/source_root.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy to sort, leaving the caller's order alone. An even count gives the upper of the two
// middle values, such as index 10 of 20. The list must not be empty.
double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// Eight engines with 125 hits each make the 1,000 hits. The 63 even positions give the same page
// numbers in every engine and the 62 odd ones differ per engine, so there are 63 + 8 * 62 = 559
// distinct page numbers.
std::vector<nyx::search::EngineHits> hits_of_8_engines() {
  std::vector<nyx::search::EngineHits> batches;
  for (int e = 0; e < 8; ++e) {
    nyx::search::EngineHits b{"engine" + std::to_string(e), {}};
    for (int i = 0; i < 125; ++i) {
      nyx::search::SearchResult r;
      // Half the pages are found by several engines.
      const int page = i % 2 == 0 ? i : e * 1000 + i;
      r.url = (e % 2 == 0 ? "https://www." : "http://") + std::string("site") + std::to_string(page % 37) +
              ".example/path/" + std::to_string(page) + (e % 3 == 0 ? "/" : "");
      r.title = "Title " + std::to_string(page);
      r.content = std::string(80 + (i % 40), 'c');
      b.hits.push_back(std::move(r));
    }
    batches.push_back(std::move(b));
  }
  return batches;
}

void bench_rank() {
  const auto batches = hits_of_8_engines();
  std::map<std::string, double> weights;
  // Weights rise from 1.0 for engine0 to 1.7 for engine7, so the engines do not count alike.
  for (int e = 0; e < 8; ++e) weights["engine" + std::to_string(e)] = 1.0 + e * 0.1;
  std::size_t sink = 0;
  std::vector<double> us;
  for (int r = 0; r < 200; ++r) {
    // The ranking consumes its input, so each run needs a fresh copy, made before the clock
    // starts.
    auto copy = batches;
    const auto start = Clock::now();
    sink += nyx::search::rank_results(std::move(copy), weights).size();
    us.push_back(ms_since(start) * 1e3);
  }
  // Each run ranks the same input, so the sum over 200 runs divided by 200 is the count of one
  // run.
  std::printf("# %zu merged hits per run\n", sink / 200);
  const double ours = median(us);
  std::printf("BENCH search_rank_1000 %.1f 1000 us %.3f\n", ours, ours / 1000.0);
}

void bench_render() {
  const auto status = nyx::browser::browser_status(false);
  if (!status.available) {
    // A machine without the browser is no failure: no BENCH line is printed and main still returns
    // 0.
    std::printf("# browser_render skipped: no Chromium binary\n");
    return;
  }
  nyx::testing::HttpServer server;
  server.route("GET", "/page",
               nyx::testing::Response::text(
                   200, "<html><body><h1>bench</h1><p>a local page</p></body></html>", "text/html"));
  const auto url = server.url("/page");
  nyx::async::Runtime rt{{.worker_threads = 2}};
  std::vector<double> colds;
  for (int i = 0; i < 3; ++i) {
    // The clock starts before the pool exists. Creating it launches nothing, so the first render
    // pays for the browser start, its endpoint and the page.
    const auto start = Clock::now();
    auto pool = nyx::browser::BrowserPool::create({});
    rt.block_on(pool->render(url, {}, std::chrono::seconds(30)));
    // Taken before the shutdown, whose time does not belong to a cold render.
    colds.push_back(ms_since(start));
    rt.block_on(pool->shutdown());
  }
  auto pool = nyx::browser::BrowserPool::create({});
  // This untimed render launches the browser, so the loop below measures only further pages.
  rt.block_on(pool->render(url, {}, std::chrono::seconds(30)));
  std::vector<double> warms;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    rt.block_on(pool->render(url, {}, std::chrono::seconds(30)));
    warms.push_back(ms_since(start));
  }
  rt.block_on(pool->shutdown());

  const auto peer_script = (nyx::testing::source_root() / "bench" / "browser_render_peer.mjs").string();
  // The peer gets the same page, the same browser binary and the same number of warm renders, 20.
  const auto peer = nyx::testing::run_command({"node", peer_script, url, status.executable->string(), "20"},
                                              {.cwd = nyx::testing::source_root()});
  const double cold = median(colds);
  const double warm = median(warms);
  if (peer.exit_code != 0) {
    // playwright-core needs Node 20 or later.
    std::printf("# browser_render peer skipped (playwright-core failed: %s)\n",
                peer.err.substr(0, 300).c_str());
    // Our figures are still reported, with 0 standing in the peer and ratio columns.
    std::printf("BENCH browser_render_cold %.1f 0 ms 0\n", cold);
    std::printf("BENCH browser_render_warm %.1f 0 ms 0\n", warm);
    return;
  }
  // Only the first line of the peer's output is read as JSON. If there is no newline, the whole
  // output is used.
  const auto v = nyx::json::parse(peer.out.substr(0, peer.out.find('\n')));
  const double peer_cold = v["cold_ms"].get<double>();
  const double peer_warm = v["warm_ms"].get<double>();
  // Times again, so a ratio below 1 means ours is faster.
  std::printf("BENCH browser_render_cold %.1f %.1f ms %.2f\n", cold, peer_cold, cold / peer_cold);
  std::printf("BENCH browser_render_warm %.1f %.1f ms %.2f\n", warm, peer_warm, warm / peer_warm);
}

}  // namespace

int main() {
  bench_rank();
  bench_render();
  return 0;
}
