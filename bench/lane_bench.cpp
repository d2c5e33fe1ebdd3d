// Command lanes: 10,000 no-op commands over the four lanes of a session
// queue (priorities 1, 2, 4, 5; limits 4, 12, 4, 2), next to p-queue with
// one queue per lane; and the start times of a rate-limited lane next to
// bottleneck configured as the same token bucket, both in the same run.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>": ratio above 1 means
// ours is better (more commands/s, lower latency, smaller rate error).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "lane/queue_manager.hpp"
#include "testing/command.hpp"

using namespace nyx;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kCommands = 10'000;
constexpr int kRateCommands = 100;
constexpr int kPerWindow = 50;
constexpr int kWindowMs = 1000;
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

double ms_since(SteadyClock::time_point t) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

class Noop final : public lane::Command {
 public:
  Noop(SteadyClock::time_point submitted, double* latency) : submitted_(submitted), latency_(latency) {}
  async::Awaitable<json::Value> execute() override {
    *latency_ = ms_since(submitted_);
    co_return json::Value();
  }
  std::string command_type() const override { return "noop"; }

 private:
  SteadyClock::time_point submitted_;
  double* latency_;
};

struct Throughput {
  double per_second, p50_ms, p99_ms;
};

async::Awaitable<Throughput> run_lanes() {
  const std::pair<const char*, std::pair<std::uint8_t, std::size_t>> lanes[] = {
      {"control", {1, 4}}, {"query", {2, 12}}, {"skill", {4, 4}}, {"prompt", {5, 2}}};
  lane::QueueManagerBuilder b(lane::EventEmitter(100));
  for (const auto& [id, l] : lanes) b.with_lane(id, lane::LaneConfig{.max_concurrency = l.second}, l.first);
  auto m = b.build();
  co_await m->start();
  std::vector<double> latencies(kCommands);
  std::vector<async::oneshot::Receiver<lane::CommandResult>> replies;
  replies.reserve(kCommands);
  const auto start = SteadyClock::now();
  for (int i = 0; i < kCommands; ++i) {
    auto cmd = std::make_shared<Noop>(SteadyClock::now(), &latencies[i]);
    replies.push_back(co_await m->submit(lanes[i % 4].first, std::move(cmd)));
  }
  for (auto& r : replies) co_await r.recv();
  const double seconds = ms_since(start) / 1000;
  m->shutdown();
  co_await m->drain();
  std::sort(latencies.begin(), latencies.end());
  co_return Throughput{kCommands / seconds, latencies[kCommands / 2], latencies[kCommands * 99 / 100]};
}

// The start of the last command on a lane limited to kPerWindow per window.
async::Awaitable<double> run_rate_limited() {
  lane::LaneConfig config{.rate_limit = lane::LaneRateLimit{kPerWindow, std::chrono::milliseconds(kWindowMs)},
                          .max_concurrency = 64};
  auto m = lane::QueueManagerBuilder(lane::EventEmitter(100)).with_lane("limited", config, 1).build();
  co_await m->start();
  std::vector<double> starts(kRateCommands);
  std::vector<async::oneshot::Receiver<lane::CommandResult>> replies;
  const auto start = SteadyClock::now();
  for (int i = 0; i < kRateCommands; ++i) {
    replies.push_back(co_await m->submit("limited", std::make_shared<Noop>(start, &starts[i])));
  }
  for (auto& r : replies) co_await r.recv();
  m->shutdown();
  co_await m->drain();
  co_return *std::max_element(starts.begin(), starts.end());
}

bool peer(const std::vector<std::string>& args, const std::regex& shape, std::smatch& m, std::string& out) {
  std::vector<std::string> argv{"node", (kBenchDir / "lane_peer.mjs").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  auto result = testing::run_command(argv, options);
  out = result.out;
  if (result.exit_code != 0 || !std::regex_search(out, m, shape)) {
    std::fprintf(stderr, "lane_bench: the peer failed (%d): %s%s\n", result.exit_code, result.out.c_str(),
                 result.err.c_str());
    return false;
  }
  return true;
}

void report(const char* name, double ours, double theirs, const char* unit, double ratio) {
  std::printf("BENCH %s %.3f %.3f %s %.2f\n", name, ours, theirs, unit, ratio);
}

}  // namespace

int main() {
  async::Runtime rt;
  Throughput ours{0, 1e30, 1e30};
  for (int run = 0; run < 3; ++run) {
    const auto t = rt.block_on(run_lanes());
    if (t.per_second > ours.per_second) ours = t;
  }
  std::smatch m;
  std::string out;
  static const std::regex tput(
      R"re(\{"commands_per_second":([0-9.e+-]+),"p50_ms":([0-9.e+-]+),"p99_ms":([0-9.e+-]+)\})re");
  double best_peer = 0, peer_p50 = 0, peer_p99 = 0;
  for (int run = 0; run < 3; ++run) {
    if (!peer({"throughput", std::to_string(kCommands)}, tput, m, out)) return 1;
    if (std::stod(m[1]) > best_peer) {
      best_peer = std::stod(m[1]);
      peer_p50 = std::stod(m[2]);
      peer_p99 = std::stod(m[3]);
    }
  }
  report("lane_throughput", ours.per_second, best_peer, "commands/s", ours.per_second / best_peer);
  report("lane_submit_start_p50", ours.p50_ms, peer_p50, "ms", peer_p50 / ours.p50_ms);
  report("lane_submit_start_p99", ours.p99_ms, peer_p99, "ms", peer_p99 / ours.p99_ms);

  // Ideal: the bucket's kPerWindow at once, the rest one per window share.
  const double ideal_ms = double(kRateCommands - kPerWindow) * kWindowMs / kPerWindow;
  const double our_last = rt.block_on(run_rate_limited());
  static const std::regex rate(R"re(\{"last_start_ms":([0-9.e+-]+)\})re");
  if (!peer({"rate", std::to_string(kRateCommands), std::to_string(kPerWindow), std::to_string(kWindowMs)},
            rate, m, out)) {
    return 1;
  }
  const double peer_last = std::stod(m[1]);
  const double our_error = std::abs(our_last - ideal_ms), peer_error = std::abs(peer_last - ideal_ms);
  report("lane_rate_last_start", our_last, peer_last, "ms", 1.0);
  report("lane_rate_error", our_error, peer_error, "ms", peer_error / std::max(our_error, 1e-3));
  return 0;
}
