// The local command runner against Node's child_process.spawn, in the same run:
//   - `true` run 1,000 times one after the other (start, wait, reap);
//   - a command printing 100 MB, read through the bounded capture.
//
// Prints:
//   BENCH exec_true_x1000 <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH exec_print_100mb <ours> <peer> ms(lower-better) <ours/peer>
// and, as a comment, the peak resident size of this process, which stays at
// the capture's size however much the command prints.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "base/json/value.hpp"
#include "core/workspace/local_backend.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nyx::workspace::CommandRequest;

const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();
constexpr int kRuns = 1000;
constexpr std::uint64_t kPrinted = 100'000'000;
const std::string kPrinter = "head -c " + std::to_string(kPrinted) + " /dev/zero";

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main() {
  nyx::testing::TempDir dir("nyx-exec-bench");
  nyx::async::Runtime rt;
  auto backend = std::make_shared<nyx::workspace::LocalWorkspaceBackend>(dir.path());
  const auto request = [](std::string command) {
    CommandRequest r;
    r.command = std::move(command);
    r.timeout_ms = 600'000;
    return r;
  };

  auto t0 = Clock::now();
  for (int i = 0; i < kRuns; ++i) {
    auto out = rt.block_on(backend->exec(request("true")));
    if (out.exit_code != 0) {
      std::fprintf(stderr, "exec_bench: true exited %d\n", out.exit_code);
      return 1;
    }
  }
  const double true_ms = ms_since(t0);

  const long rss_before = peak_rss_kib();
  t0 = Clock::now();
  auto big = rt.block_on(backend->exec(request(kPrinter)));
  const double printer_ms = ms_since(t0);
  const long rss_after = peak_rss_kib();
  if (big.exit_code != 0 || big.output.find("of 100000000 bytes]") == std::string::npos) {
    std::fprintf(stderr, "exec_bench: the printer gave exit %d and %zu bytes\n", big.exit_code,
                 big.output.size());
    return 1;
  }

  auto peer = nyx::testing::run_command(
      {"node", (kBenchDir / "exec_peer.mjs").string(), dir.path().string(), std::to_string(kRuns), kPrinter});
  if (peer.exit_code != 0) {
    std::fprintf(stderr, "exec_bench: the node peer failed (%d): %s\n", peer.exit_code, peer.err.c_str());
    return 1;
  }
  const auto result = nyx::json::parse(peer.out);
  const double peer_true_ms = result["trueMs"].get<double>();
  const double peer_printer_ms = result["printerMs"].get<double>();
  if (result["printerBytes"].get<double>() != static_cast<double>(kPrinted)) {
    std::fprintf(stderr, "exec_bench: the peer read %s\n", peer.out.c_str());
    return 1;
  }

  std::printf("# peak RSS %ld KiB before the 100 MB printer, %ld KiB after\n", rss_before, rss_after);
  std::printf("BENCH exec_true_x1000 %.1f %.1f ms(lower-better) %.3f\n", true_ms, peer_true_ms,
              true_ms / peer_true_ms);
  std::printf("BENCH exec_print_100mb %.1f %.1f ms(lower-better) %.3f\n", printer_ms, peer_printer_ms,
              printer_ms / peer_printer_ms);
  return 0;
}
