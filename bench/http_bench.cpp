// HTTP client throughput over loopback, next to the curl command line on the
// same local server: 1,000 sequential small POSTs on one connection, then 100
// concurrent streamed responses.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>" (ratio = ours / peer;
// above 1 means faster than curl).

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "testing/command.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

namespace asio = boost::asio;
using nyx::net::HttpClient;
using nyx::net::HttpRequest;
using Clock = std::chrono::steady_clock;

namespace {

// An odd count gives median() a true middle sample. With 5 rounds our side goes first in rounds 0,
// 2 and 4, curl in 1 and 3.
constexpr int kRounds = 5;
constexpr int kPosts = 1000;
constexpr int kStreams = 100;
constexpr std::size_t kStreamBytes = 1 << 20;
constexpr std::size_t kPieceBytes = 16 * 1024;

// Takes its own copy, so sorting leaves the caller's samples in round order. The input must not be
// empty; five values give index 2, the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A peer rate of 0 stands for a failed curl run, so the ratio is printed as 0.00 instead of
// dividing by zero.
void report(const char* name, double ours, double peer, const char* unit) {
  std::printf("BENCH %s %.1f %.1f %s %.2f\n", name, ours, peer, unit, peer > 0 ? ours / peer : 0.0);
  std::fflush(stdout);
}

template <class T>
T run(asio::io_context& ctx, asio::awaitable<T> op) {
  auto future = asio::co_spawn(ctx, std::move(op), asio::use_future);
  // An io_context stays stopped once run() has used up its work. Without restart() a later run()
  // would return at once, and get() below would wait forever on a coroutine that never ran.
  ctx.restart();
  ctx.run();
  // Also rethrows whatever exception ended the coroutine.
  return future.get();
}

asio::awaitable<int> sequential_posts(HttpClient client, std::string url) {
  int ok = 0;
  for (int i = 0; i < kPosts; ++i) {
    auto response = co_await client.send(HttpRequest("POST", url, R"({"n":1})"));
    ok += response.status == 200;
  }
  co_return ok;
}

// The client and URL are taken by value so the coroutine frame owns them across suspensions.
// `bytes` is shared by the streams and must outlive them; chunks that arrive before a failure stay
// counted.
asio::awaitable<void> one_stream(HttpClient client, std::string url, std::size_t* bytes) {
  auto response = co_await client.send_streaming(HttpRequest("GET", url));
  while (auto chunk = co_await response.body.next()) *bytes += chunk->size();
}

// All streams at once on the one thread that runs `ctx`; the bytes received.
std::size_t concurrent_streams(asio::io_context& ctx, HttpClient client, const std::string& url) {
  std::size_t bytes = 0;
  int failures = 0;
  for (int i = 0; i < kStreams; ++i) {
    // The handlers and coroutines refer to this function's locals, which is sound because run()
    // below returns only after the spawned streams have ended. One thread runs them, so the plain
    // counters need no lock.
    asio::co_spawn(ctx, one_stream(client, url, &bytes), [&failures](std::exception_ptr e) {
      if (e) ++failures;
    });
  }
  ctx.restart();
  ctx.run();
  if (failures > 0) std::fprintf(stderr, "%d streams failed\n", failures);
  return bytes;
}

// Runs curl with a config file of many URLs; returns the wall time.
double time_curl(const std::vector<std::string>& args, const std::string& config_text,
                 const std::string& dir) {
  const std::string config = dir + "/curl.config";
  // The temporary stream closes at the end of this statement, so the whole config is on disk
  // before curl opens it.
  std::ofstream(config) << config_text;
  std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--fail", "--config", config};
  argv.insert(argv.end(), args.begin(), args.end());
  // The clock starts after the config is written, but curl's process start-up counts towards its
  // time.
  const auto start = Clock::now();
  auto result = nyx::testing::run_command(argv);
  const double elapsed = seconds_since(start);
  if (result.exit_code != 0) {
    std::fprintf(stderr, "curl failed (%d): %s\n", result.exit_code, result.err.c_str());
    return 0;
  }
  return elapsed;
}

}  // namespace

int main() {
  nyx::testing::HttpServer server;
  server.route("POST", "/small", nyx::testing::Response::json(200, R"({"ok":true})"));
  server.route("GET", "/stream",
               nyx::testing::Response::streamed(
                   nyx::testing::split_every(std::string(kStreamBytes, 's'), kPieceBytes)));
  nyx::testing::TempDir dir("nyx-http-bench");

  asio::io_context ctx;
  HttpClient client(ctx.get_executor());
  run(ctx, sequential_posts(client, server.url("/small")));  // warm-up

  std::string posts_config;
  std::string streams_config;
  for (int i = 0; i < kPosts; ++i)
    posts_config += "url = \"" + server.url("/small") + "\"\noutput = \"/dev/null\"\n";
  for (int i = 0; i < kStreams; ++i) {
    streams_config += "url = \"" + server.url("/stream") + "\"\noutput = \"/dev/null\"\n";
  }

  // Several rounds, each side going first in turn, and the medians: the
  // machine is shared and single runs are noisy.
  std::vector<double> ours_posts, peer_posts, ours_streams, peer_streams;
  for (int round = 0; round < kRounds; ++round) {
    auto ours = [&] {
      auto start = Clock::now();
      const int ok = run(ctx, sequential_posts(client, server.url("/small")));
      // Only replies with status 200 count, so failed requests lower the rate.
      ours_posts.push_back(ok / seconds_since(start));
      start = Clock::now();
      const std::size_t bytes = concurrent_streams(ctx, client, server.url("/stream"));
      // Decimal megabytes: 100 full streams of 1,048,576 bytes are about 104.9 MB, so half a
      // second gives about 210 MB/s.
      ours_streams.push_back(bytes / 1e6 / seconds_since(start));
    };
    auto peer = [&] {
      const double posts = time_curl({"--data", R"({"n":1})", "--header", "Content-Type: application/json"},
                                     posts_config, dir.path().string());
      peer_posts.push_back(posts > 0 ? kPosts / posts : 0);
      const double streams =
          time_curl({"--parallel", "--parallel-immediate", "--parallel-max", std::to_string(kStreams)},
                    streams_config, dir.path().string());
      // Curl's bytes are computed, not counted: a zero exit code is taken to mean that the full
      // bodies arrived.
      peer_streams.push_back(streams > 0 ? kStreams * kStreamBytes / 1e6 / streams : 0);
    };
    if (round % 2 == 0) {
      ours();
      peer();
    } else {
      peer();
      ours();
    }
  }
  report("http_sequential_posts", median(ours_posts), median(peer_posts), "req/s");
  report("http_concurrent_streams", median(ours_streams), median(peer_streams), "MB/s");
  return 0;
}
