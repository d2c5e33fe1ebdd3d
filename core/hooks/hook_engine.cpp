#include "core/hooks/hook_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <variant>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "async/timeout.hpp"
#include "base/log.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/hooks/hook_handler_pool.hpp"

namespace nyx::hooks {
namespace {

constexpr std::string_view kHookEngineLog = "nyx_code_core::hooks::engine";

bool is_gating(HookEventType type) {
  return type == HookEventType::PreToolUse || type == HookEventType::PrePlanning;
}

// Why a handler call gave no response; `abnormal` when it threw.
struct HandlerFailure {
  std::string text;
  bool abnormal = false;
};
using HandlerAnswer = std::variant<HookResponse, HandlerFailure>;

HandlerAnswer call_handler(HookHandler& handler, const HookEvent& event) {
  try {
    auto answer = handler.try_handle(event);
    if (auto* response = std::get_if<HookResponse>(&answer)) return std::move(*response);
    return HandlerFailure{std::get<std::string>(std::move(answer))};
  } catch (const std::exception& e) {
    return HandlerFailure{fmt::format("handler terminated unexpectedly: {}", e.what()), true};
  } catch (...) {
    return HandlerFailure{"handler terminated unexpectedly: unknown exception", true};
  }
}

HookResult handler_failure(std::string_view hook_id, const HookEvent& event, std::string_view failure) {
  const bool gating = is_gating(event.event_type());
  NYX_LOG(Warn, kHookEngineLog, "Hook handler failed", {"hook_id", hook_id},
          {"event_type", hook_event_type_name(event.event_type())}, {"failure", failure}, {"gating", gating});
  if (gating) return {HookResult::Block{fmt::format("Required hook '{}' failed: {}", hook_id, failure)}};
  return {HookResult::Continue{}};
}

constexpr std::string_view kPoolExhausted = "handler pool exhausted";

}  // namespace

struct HookEngine::State {
  std::shared_ptr<async::Clock> clock;
  std::shared_ptr<HookHandlerPool> pool;
  mutable std::shared_mutex hooks_mu;
  std::map<std::string, Hook, std::less<>> hooks;
  mutable std::shared_mutex handlers_mu;
  std::unordered_map<std::string, std::shared_ptr<HookHandler>> handlers;

  std::shared_ptr<HookHandler> handler_for(const std::string& id) const {
    std::shared_lock lock(handlers_mu);
    auto it = handlers.find(id);
    return it == handlers.end() ? nullptr : it->second;
  }

  std::vector<Hook> matching(const HookEvent& event) const {
    std::vector<Hook> out;
    {
      std::shared_lock lock(hooks_mu);
      for (const auto& [id, hook] : hooks) {
        if (hook.event_type == event.event_type() && (!hook.matcher || hook.matcher->matches(event))) {
          out.push_back(hook);
        }
      }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Hook& a, const Hook& b) { return a.config.priority < b.config.priority; });
    return out;
  }

  // Hands the call to the pool and waits for it at most the hook's time-out,
  // counted from the hand-over. An answer already in counts even at 0 ms.
  static boost::asio::awaitable<HookResult> execute_hook(std::shared_ptr<State> self, Hook hook,
                                                         std::shared_ptr<HookHandler> handler,
                                                         std::shared_ptr<const HookEvent> event) {
    auto [tx, rx] = async::oneshot::channel<HandlerAnswer>();
    auto sender = std::make_shared<async::oneshot::Sender<HandlerAnswer>>(std::move(tx));
    auto answer = std::make_shared<std::optional<HandlerAnswer>>();
    auto copy = std::make_shared<const HookEvent>(*event);
    const bool started = self->pool->try_run(
        [handler, copy, sender, answer] {
          if (!sender->is_closed()) *answer = call_handler(*handler, *copy);  // not if given up on
        },
        [sender, answer] {
          if (*answer) sender->send(std::move(**answer));
        });
    if (!started) co_return handler_failure(hook.id, *event, kPoolExhausted);

    auto wait =
        async::with_timeout(self->clock, async::saturating_duration(hook.config.timeout_ms), rx.recv());
    auto waited = co_await std::move(wait);
    if (!waited) {
      co_return handler_failure(hook.id, *event,
                                fmt::format("handler timed out after {} ms", hook.config.timeout_ms));
    }
    if (!*waited) {
      co_return handler_failure(hook.id, *event, "handler terminated unexpectedly: the call was dropped");
    }
    auto& got = **waited;
    if (auto* failure = std::get_if<HandlerFailure>(&got))
      co_return handler_failure(hook.id, *event, failure->text);
    co_return response_to_result(std::get<HookResponse>(std::move(got)));
  }

  // Runs the call without waiting; its response is dropped, a failure logged.
  void run_in_background(const Hook& hook, std::shared_ptr<HookHandler> handler,
                         const HookEvent& event) const {
    auto copy = std::make_shared<const HookEvent>(event);
    const bool started = pool->try_run(
        [handler, copy, id = hook.id] {
          auto answer = call_handler(*handler, *copy);
          const auto* failure = std::get_if<HandlerFailure>(&answer);
          if (!failure) return;
          const auto type = hook_event_type_name(copy->event_type());
          if (failure->abnormal) {
            NYX_LOG(Warn, kHookEngineLog, "Asynchronous observational hook handler panicked", {"hook_id", id},
                    {"event_type", type});
          } else {
            NYX_LOG(Warn, kHookEngineLog, "Asynchronous observational hook handler failed", {"hook_id", id},
                    {"event_type", type}, {"failure", failure->text});
          }
        },
        [] {});
    if (!started) {
      NYX_LOG(Warn, kHookEngineLog, "Hook handler skipped", {"hook_id", hook.id},
              {"event_type", hook_event_type_name(event.event_type())}, {"failure", kPoolExhausted});
    }
  }

  static boost::asio::awaitable<HookResult> fire(std::shared_ptr<State> self,
                                                 std::shared_ptr<const HookEvent> event) {
    const auto hooks = self->matching(*event);
    const bool gating = is_gating(event->event_type());
    std::optional<json::Value> collected;
    for (const Hook& hook : hooks) {
      auto handler = self->handler_for(hook.id);  // looked up now: changes mid-firing count
      if (!handler) continue;
      if (!gating && hook.config.async_execution) {
        self->run_in_background(hook, std::move(handler), *event);
        continue;
      }
      auto call = execute_hook(self, hook, std::move(handler), event);
      HookResult result = co_await std::move(call);
      if (std::holds_alternative<HookResult::Skip>(result.value))
        co_return HookResult{HookResult::Continue{}};
      if (auto* cont = std::get_if<HookResult::Continue>(&result.value)) {
        if (cont->modified) collected = std::move(cont->modified);
        continue;
      }
      co_return result;  // block, retry
    }
    co_return HookResult{HookResult::Continue{std::move(collected)}};
  }
};

HookEngine::HookEngine() : HookEngine(Options{}) {}

HookEngine::HookEngine(Options options) : state_(std::make_shared<State>()) {
  state_->clock = options.clock ? std::move(options.clock) : async::Clock::real();
  state_->pool = std::make_shared<HookHandlerPool>(options.handler_threads);
}

HookEngine::~HookEngine() = default;

void HookEngine::register_hook(Hook hook) {
  std::unique_lock lock(state_->hooks_mu);
  auto id = hook.id;
  state_->hooks.insert_or_assign(std::move(id), std::move(hook));
}

std::optional<Hook> HookEngine::unregister(std::string_view id) {
  std::unique_lock lock(state_->hooks_mu);
  auto it = state_->hooks.find(id);
  if (it == state_->hooks.end()) return std::nullopt;
  Hook hook = std::move(it->second);
  state_->hooks.erase(it);
  return hook;
}

void HookEngine::register_handler(std::string id, std::shared_ptr<HookHandler> handler) {
  std::unique_lock lock(state_->handlers_mu);
  state_->handlers.insert_or_assign(std::move(id), std::move(handler));
}

void HookEngine::unregister_handler(std::string_view id) {
  std::unique_lock lock(state_->handlers_mu);
  state_->handlers.erase(std::string(id));
}

std::size_t HookEngine::hook_count() const {
  std::shared_lock lock(state_->hooks_mu);
  return state_->hooks.size();
}

std::size_t HookEngine::handler_count() const {
  std::shared_lock lock(state_->handlers_mu);
  return state_->handlers.size();
}

std::vector<Hook> HookEngine::matching_hooks(const HookEvent& event) const { return state_->matching(event); }

boost::asio::awaitable<HookResult> HookEngine::fire(std::shared_ptr<const HookEvent> event) {
  return State::fire(state_, std::move(event));
}

std::string HookEngine::debug_name() const {
  std::shared_lock hooks_lock(state_->hooks_mu);
  std::shared_lock handlers_lock(state_->handlers_mu);
  return fmt::format("HookEngine {{ hooks_count: {}, handlers_count: {}, has_event_channel: false }}",
                     state_->hooks.size(), state_->handlers.size());
}

}  // namespace nyx::hooks
