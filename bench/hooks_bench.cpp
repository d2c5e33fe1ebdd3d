// Firing pre_tool_use through the hook engine with 0, 1 and 10 matching
// handlers that answer at once: registered non-blocking (called on the
// firing's thread), and registered as handlers that may block (each call
// handed to the engine's handler threads and waited for with its time-out).
// One worker thread; each figure is the best of 7 timed rounds, so that a
// busy machine's noise, which only adds, is left out.
//
// Prints "BENCH <name> <ours> <target> <unit> <ours/target>": the target is
// a tenth of the trivial tool call's own target (tools bench, 20 us), what
// hooks may add to every call.

#include <cstdio>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "bench/best_time.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/hooks/hook_event.hpp"

namespace {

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
  struct Row {
    int handlers;
    HandlerMode mode;
    const char* suffix;
  };
  for (const Row row : {Row{0, HandlerMode::NonBlocking, ""}, Row{1, HandlerMode::NonBlocking, ""},
                        Row{10, HandlerMode::NonBlocking, ""}, Row{1, HandlerMode::MayBlock, "_pooled"},
                        Row{10, HandlerMode::MayBlock, "_pooled"}}) {
    const int handlers = row.handlers;
    auto engine = std::make_shared<HookEngine>();
    auto proceed = std::make_shared<Proceed>();
    for (int i = 0; i < handlers; ++i) {
      Hook hook = Hook::make("h" + std::to_string(i), HookEventType::PreToolUse);
      hook.matcher = HookMatcher{.tool = "write", .path_pattern = "src/**/*.cpp"};
      engine->register_hook(hook);
      engine->register_handler(hook.id, proceed, row.mode);
    }
    // A hook for another tool: matched against, never run.
    engine->register_hook(
        Hook::make("other", HookEventType::PreToolUse).with_matcher(HookMatcher{.tool = "bash"}));
    const int calls = row.mode == HandlerMode::MayBlock ? 20'000 / handlers : 200'000;
    if (rt.block_on(fires(engine, event, calls / 10)) != 0) return 1;
    int blocked = 0;
    const double us =
        nyx::bench::best_seconds(7, [&] { blocked += rt.block_on(fires(engine, event, calls)); }) * 1e6 /
        calls;
    if (blocked != 0) return 1;
    std::printf("BENCH hook_fire_pre_tool_use_%d_handlers%s %.2f 2.00 us/fire(lower-better) %.3f\n", handlers,
                row.suffix, us, us / 2.0);
  }
  return 0;
}
