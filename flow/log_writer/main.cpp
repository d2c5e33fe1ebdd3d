// Appends events to one run of a file event store in an endless loop and says
// what it is doing, so a test can kill it at any moment and check the log:
//   "begin {n}"  just before the append of the event with sequence n;
//   "ok {n}"     once that append was acknowledged.
// It carries on from whatever the log already holds.
//
//   flow_log_writer <root> <run-id>

#include <cstdio>
#include <string>

#include "async/runtime.hpp"
#include "flow/error/flow_error.hpp"
#include "flow/store/local_file/local_file_event_store.hpp"

namespace {

using nyx::flow::FlowEvent;

void say(const char* what, std::uint64_t n) {
  std::printf("%s %llu\n", what, static_cast<unsigned long long>(n));
  std::fflush(stdout);
}

// A valid history of any length: the run starts, then steps are created,
// started and completed one after another. Inputs vary in size so that
// records end at every offset of a page.
FlowEvent event_for(std::uint64_t sequence) {
  if (sequence == 1) {
    return FlowEvent::RunCreated{nyx::flow::WorkflowSpec::host_embedded("crash", "1", "main.js", "run"), {}};
  }
  if (sequence == 2) return FlowEvent::RunStarted{};
  const std::uint64_t i = sequence - 3;
  const std::string step = "s" + std::to_string(i / 3);
  switch (i % 3) {
    case 0: return FlowEvent::StepCreated{step, "work", std::string((sequence * 37) % 700, 'x'), {}};
    case 1: return FlowEvent::StepStarted{step, 1};
    default: return FlowEvent::StepCompleted{step, nyx::json::Value{{"n", sequence}}};
  }
}

nyx::async::Awaitable<int> run(std::string root, std::string run_id) {
  nyx::flow::LocalFileEventStore store(root);
  std::uint64_t last = 0;
  try {
    auto log = co_await store.list(run_id);
    if (!log.empty()) last = log.back().sequence;
  } catch (const nyx::flow::FlowError& e) {
    if (e.kind() != nyx::flow::FlowError::Kind::RunNotFound) {
      std::printf("error %s\n", e.what());
      co_return 1;
    }
  }
  for (;;) {
    say("begin", last + 1);
    try {
      auto envelope = co_await store.append_if_sequence(run_id, last, event_for(last + 1));
      last = envelope.sequence;
    } catch (const nyx::flow::FlowError& e) {
      std::printf("error %s\n", e.what());
      std::fflush(stdout);
      co_return 1;
    }
    say("ok", last);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: flow_log_writer <root> <run-id>\n");
    return 2;
  }
  nyx::async::Runtime rt(nyx::async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  return rt.block_on(run(argv[1], argv[2]));
}
