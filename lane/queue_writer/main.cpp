// Runs a stored command queue in an endless loop and reports what it was told
// is safe, so a test can kill it at any moment and check the storage:
//   "kept {type}"  once the submission of a command that never finishes
//                  returned (its record is saved);
//   "done {type}"  once a command's result arrived (its record is removed);
//   "dead {type}"  once a failing command's final error arrived (its dead
//                  letter is saved).
//
//   lane_queue_writer <dir> <first-number>

#include <cstdio>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "lane/local_storage.hpp"
#include "lane/queue_manager.hpp"

namespace {

using nyx::lane::Command;

enum class Ending { Never, Succeeds, Fails };

class NamedCommand final : public Command {
 public:
  NamedCommand(std::string type, Ending ending) : type_(std::move(type)), ending_(ending) {}
  nyx::async::Awaitable<nyx::json::Value> execute() override {
    if (ending_ == Ending::Never) co_await nyx::async::Clock::real()->sleep(std::chrono::hours(24 * 365));
    if (ending_ == Ending::Fails) throw nyx::lane::LaneError::command_error("failed on purpose");
    co_return nyx::json::Value::object();
  }
  std::string command_type() const override { return type_; }

 private:
  std::string type_;
  Ending ending_;
};

void say(const char* what, const std::string& type) {
  std::printf("%s %s\n", what, type.c_str());
  std::fflush(stdout);
}

nyx::async::Awaitable<void> run_forever(std::string dir, long first) {
  auto storage = co_await nyx::lane::LocalStorage::open(dir);
  nyx::lane::LaneConfig hold;  // one runs for ever, the rest wait: all stay stored
  hold.max_concurrency = 1;
  nyx::lane::LaneConfig work;
  work.max_concurrency = 4;
  work.retry_policy.max_retries = 0;  // a failure is final at once
  auto manager = nyx::lane::QueueManagerBuilder(nyx::lane::EventEmitter(16))
                     .with_lane("hold", hold, 1)
                     .with_lane("work", work, 2)
                     .with_storage(storage)
                     // Room for every letter of a whole test run: the file
                     // keeps only as many as the queue does.
                     .with_dlq(1 << 20)
                     .build();
  co_await manager->start();
  std::vector<nyx::async::oneshot::Receiver<nyx::lane::CommandResult>> held;
  for (long n = first;; ++n) {
    const std::string kept = "keep-" + std::to_string(n);
    held.push_back(co_await manager->submit("hold", std::make_shared<NamedCommand>(kept, Ending::Never)));
    say("kept", kept);
    std::vector<std::pair<std::string, nyx::async::oneshot::Receiver<nyx::lane::CommandResult>>> replies;
    for (int i = 0; i < 3; ++i) {
      // The last of each batch fails and becomes a dead letter.
      const bool fails = i == 2;
      std::string type = (fails ? "dead-" : "done-") + std::to_string(n) + "-" + std::to_string(i);
      auto rx = co_await manager->submit(
          "work", std::make_shared<NamedCommand>(type, fails ? Ending::Fails : Ending::Succeeds));
      replies.emplace_back(std::move(type), std::move(rx));
    }
    for (auto& [type, rx] : replies) {
      auto r = co_await rx.recv();
      if (r) say(r->index() == 0 ? "done" : "dead", type);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lane_queue_writer <dir> <first-number>\n");
    return 2;
  }
  nyx::async::Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  rt.block_on(run_forever(argv[1], std::stol(argv[2])));
  return 0;
}
