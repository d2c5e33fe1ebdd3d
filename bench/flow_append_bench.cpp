// A workflow run's events recorded one by one through compare-and-append on
// the file event store (each append checks the run's history, writes one line
// and syncs it), next to the floor on the same disk: a plain loop that appends
// the same lines to one open file with fdatasync after each. Sizes 100, 1,000
// and 5,000 events show whether an append's cost grows with the history.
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

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

async::Awaitable<double> record_run(std::filesystem::path root, std::uint64_t events,
                                    std::vector<std::string>* lines) {
  flow::LocalFileEventStore store(root);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t last = 0; last < events; ++last) {
    auto envelope = co_await store.append_if_sequence("bench", last, event_for(last + 1));
    if (lines != nullptr) lines->push_back(envelope.to_line() + "\n");
  }
  co_return ms_since(start);
}

double floor_loop(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& line : lines) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
      ::close(fd);
      return -1;
    }
  }
  const double ms = ms_since(start);
  ::close(fd);
  return ms;
}

}  // namespace

int main() {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2});
  testing::TempDir tmp("nyx-flow-bench");
  bool ok = true;
  for (const std::uint64_t n : {100u, 1000u, 5000u}) {
    const auto dir = tmp / std::to_string(n);
    std::vector<std::string> lines;
    // A warm-up run gives the lines the floor writes.
    rt.block_on(record_run(dir / "warm", n, &lines));
    const double floor = floor_loop(dir / "floor.jsonl", lines);
    const double ours = rt.block_on(record_run(dir / "ours", n, nullptr));
    if (floor <= 0) {
      std::fprintf(stderr, "flow_append_bench: the floor loop failed\n");
      ok = false;
      continue;
    }
    std::printf("BENCH flow_append_%llu %.2f %.2f ms %.2f\n", static_cast<unsigned long long>(n), ours, floor,
                ours / floor);
    std::printf("flow_append_bench: %llu events, %.1f us per append (floor %.1f us)\n",
                static_cast<unsigned long long>(n), ours * 1e3 / static_cast<double>(n),
                floor * 1e3 / static_cast<double>(n));
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
