// A workflow run's events recorded one by one through compare-and-append on
// the file event store (each append checks the run's history, writes one line
// and syncs it), next to the floor on the same disk: plain appends of the same
// lines to one open file with fdatasync after each, taking turns with ours.
// Sizes 100, 1,000 and 5,000 events show whether an append's cost grows with
// the history.
//
// Prints "BENCH <name> <ours> <floor> ms <ratio>" with the ratio ours / floor
// (1 is the floor itself; below 2 is the target).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "flow/store/local_file/local_file_event_store.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;
using flow::FlowEvent;

namespace {

// A valid history of any length: the run starts, then steps are created,
// started and completed one after another.
FlowEvent event_for(std::uint64_t sequence) {
  if (sequence == 1) {
    return FlowEvent::RunCreated{flow::WorkflowSpec::host_embedded("bench", "1", "main.js", "run"),
                                 json::Value{{"task", "append"}}};
  }
  if (sequence == 2) return FlowEvent::RunStarted{};
  const std::uint64_t i = sequence - 3;
  const std::string step = "step-" + std::to_string(i / 3);
  switch (i % 3) {
    case 0: return FlowEvent::StepCreated{step, "work", json::Value{{"n", i}}, {}};
    case 1: return FlowEvent::StepStarted{step, 1};
    default: return FlowEvent::StepCompleted{step, json::Value{{"ok", true}}};
  }
}

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Timing {
  double ours_ms = 0;
  double floor_ms = 0;
};

// Our appends and the floor's take turns, one event each, so that both meet
// the same disk: a sync is slow while other work writes to the disk too.
// Each of ours is awaited from this thread, so it also pays the hop onto the
// runtime and back.
bool record_in_lockstep(async::Runtime& rt, const std::filesystem::path& dir, std::uint64_t events,
                        Timing& t) {
  flow::LocalFileEventStore store(dir / "ours");
  std::filesystem::create_directories(dir);
  const int fd = ::open((dir / "floor.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::uint64_t last = 0; ok && last < events; ++last) {
    const auto a = Clock::now();
    const auto envelope = rt.block_on(store.append_if_sequence("bench", last, event_for(last + 1)));
    const auto b = Clock::now();
    // The same line as ours, without the history check or the stamping.
    const std::string line = envelope.to_line() + "\n";
    const auto c = Clock::now();
    ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fdatasync(fd) == 0;
    const auto d = Clock::now();
    t.ours_ms += ms_between(a, b);
    t.floor_ms += ms_between(c, d);
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main() {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2});
  testing::TempDir tmp("nyx-flow-bench");
  for (const std::uint64_t n : {100u, 1000u, 5000u}) {
    Timing t;
    if (!record_in_lockstep(rt, tmp / std::to_string(n), n, t)) {
      std::fprintf(stderr, "flow_append_bench: the floor's write or sync failed\n");
      return 1;
    }
    const auto count = static_cast<double>(n);
    std::printf("BENCH flow_append_%llu %.2f %.2f ms %.2f\n", static_cast<unsigned long long>(n), t.ours_ms,
                t.floor_ms, t.ours_ms / t.floor_ms);
    std::printf("flow_append_bench: %llu events, %.1f us per append (floor %.1f us)\n",
                static_cast<unsigned long long>(n), t.ours_ms * 1e3 / count, t.floor_ms * 1e3 / count);
    std::fflush(stdout);
  }
  return 0;
}
