// S3 grep against the AWS SDK for JavaScript, both reading 1,000 small
// objects from the same local S3 server (s3rver behind the test front) in
// the same run, with 8 reads in flight:
//   BENCH s3_grep_1000_objects <ours> <peer> ms(lower-better) <ours/peer>
// Both sides list the prefix and read every object whole; ours also builds
// the grep output.

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "async/task_set.hpp"
#include "base/json/parser.hpp"
#include "core/workspace/s3/s3_backend.hpp"
#include "testing/command.hpp"
#include "testing/s3_test_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nyx::workspace::WorkspacePath;
using nyx::workspace::s3::S3WorkspaceBackend;

// Taken from the source path at build time, so the peer script is looked up beside this source
// rather than in the directory the benchmark is started from.
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();
// Also the expected match count on both sides, since fill puts exactly one needle line in each
// object.
constexpr int kObjects = 1000;
constexpr int kConcurrency = 8;
constexpr int kRounds = 3;

// Seeds the bucket before timing begins, with at most 32 writes pending at once.
boost::asio::awaitable<void> fill(std::shared_ptr<S3WorkspaceBackend> b) {
  const auto ex = co_await boost::asio::this_coro::executor;
  nyx::async::TaskSet<nyx::workspace::WorkspaceWriteOutcome> writes;
  for (int i = 0; i < kObjects; ++i) {
    std::string text;
    for (int line = 0; line < 20; ++line) {
      text += line == i % 20 ? fmt::format("let needle_{} = {};\n", i, line)
                             : fmt::format("line {} of {}\n", line, i);
    }
    auto w = b->write_text(WorkspacePath::from_normalized(fmt::format("src/f{:04}.txt", i)), std::move(text));
    writes.spawn(ex, std::move(w));
    // At 32 pending writes, one must finish before the next is spawned; the loop below collects
    // the rest until join_next has nothing left to give.
    if (writes.size() >= 32) std::move(*co_await writes.join_next()).get();
  }
  while (auto w = co_await writes.join_next()) std::move(*w).get();
}

}  // namespace

int main() {
  nyx::async::Runtime rt({.worker_threads = 2});
  // Runs on the runtime's executor, so it is declared after the runtime and destroyed before it.
  nyx::testing::S3TestServer server(rt.executor(), {"bench"});
  nyx::workspace::s3::S3BackendConfig c;
  c.bucket = "bench";
  c.prefix = "ws";
  c.endpoint = server.endpoint();
  c.access_key_id = nyx::testing::S3TestServer::kAccessKeyId;
  c.secret_access_key = nyx::testing::S3TestServer::kSecretAccessKey;
  c.force_path_style = true;
  c.search_enabled = true;
  // Must not drop below the number of seeded objects, as a truncated grep ends the benchmark.
  c.max_objects_scanned = kObjects;
  c.search_concurrency = kConcurrency;
  auto backend = S3WorkspaceBackend::create(c);
  rt.block_on(fill(backend));

  double ours = 1e300;
  double peer = 1e300;
  // Each round times both sides in turn, and each keeps its own best: 300, 280 and 290 ms against
  // 600, 640 and 610 ms gives 280 / 600 = 0.467.
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = Clock::now();
    auto out = rt.block_on(backend->grep({".", "needle", std::nullopt, 0, 1 << 30, false}));
    ours = std::min(ours, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // A pass that missed objects would look fast, so a wrong count fails the run instead of being
    // reported.
    if (out.match_count != kObjects || out.truncated) {
      std::fprintf(stderr, "s3_grep_bench: %llu matches, truncated %d\n",
                   static_cast<unsigned long long>(out.match_count), out.truncated);
      return 1;
    }
    // The "ws/" argument has to match the bucket prefix set in the config above, or the peer would
    // search other objects.
    auto r = nyx::testing::run_command({"node", (kBenchDir / "s3_grep_peer.mjs").string(), server.endpoint(),
                                        "bench", "ws/", std::to_string(kConcurrency), "needle"},
                                       {.env = {{"NODE_NO_WARNINGS", "1"}}});
    if (r.exit_code != 0) {
      std::fprintf(stderr, "s3_grep_bench: the node peer failed: %s\n", r.err.c_str());
      return 1;
    }
    // The peer's standard output must be a single JSON value with "matches" and "ms".
    const auto result = nyx::json::parse(r.out);
    if (result["matches"].get<double>() != kObjects) {
      std::fprintf(stderr, "s3_grep_bench: the peer saw %s\n", r.out.c_str());
      return 1;
    }
    // This is the time the peer reports for itself, not the duration of the run_command call.
    peer = std::min(peer, result["ms"].get<double>());
  }
  std::printf("# best of %d rounds; %d objects, %d reads in flight on both sides\n", kRounds, kObjects,
              kConcurrency);
  std::printf("BENCH s3_grep_1000_objects %.1f %.1f ms(lower-better) %.3f\n", ours, peer, ours / peer);
  return 0;
}
