// Firing pre_tool_use through the hook engine with 0, 1 and 10 matching
// handlers that answer at once (each call handed to the engine's handler
// threads and waited for with its time-out). One worker thread.
//
// Prints "BENCH <name> <ours> <target> <unit> <ours/target>": the target is
// a tenth of the trivial tool call's own target (tools bench, 20 us), what
// hooks may add to every call.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/hooks/hook_event.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace nyx::hooks;

class Proceed final : public HookHandler {
 public:
  HookResponse handle(const HookEvent&) override { return HookResponse::proceed(); }
};

boost::asio::awaitable<int> fires(std::shared_ptr<HookEngine> engine, std::shared_ptr<const HookEvent> event,
                                  int n) {
  int blocked = 0;
  for (int i = 0; i < n; ++i) {
    auto fire = engine->fire(event);
    HookResult r = co_await std::move(fire);
    if (!std::holds_alternative<HookResult::Continue>(r.value)) ++blocked;
  }
  co_return blocked;
}

}  // namespace

int main() {
  nyx::async::Runtime rt({.worker_threads = 1});
  auto event = std::make_shared<const HookEvent>(HookEvent{
      PreToolUseEvent{"s1",
                      "write",
                      {{"file_path", "src/module/component.cpp"}, {"content", std::string(900, 'x')}},
                      "/w",
                      {}}});
  for (int handlers : {0, 1, 10}) {
    auto engine = std::make_shared<HookEngine>();
    auto proceed = std::make_shared<Proceed>();
    for (int i = 0; i < handlers; ++i) {
      Hook hook = Hook::make("h" + std::to_string(i), HookEventType::PreToolUse);
      hook.matcher = HookMatcher{.tool = "write", .path_pattern = "src/**/*.cpp"};
      engine->register_hook(hook);
      engine->register_handler(hook.id, proceed);
    }
    // A hook for another tool: matched against, never run.
    engine->register_hook(
        Hook::make("other", HookEventType::PreToolUse).with_matcher(HookMatcher{.tool = "bash"}));
    const int calls = handlers == 0 ? 200'000 : 20'000;
    if (rt.block_on(fires(engine, event, calls / 10)) != 0) return 1;
    const auto t0 = Clock::now();
    if (rt.block_on(fires(engine, event, calls)) != 0) return 1;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
    std::printf("BENCH hook_fire_pre_tool_use_%d_handlers %.2f 2.00 us/fire(lower-better) %.3f\n", handlers,
                us, us / 2.0);
  }
  return 0;
}
