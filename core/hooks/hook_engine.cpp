/*
 * Matches registered hooks against events and folds their answers into one HookResult. Every
 * effective change of hooks or handlers rebuilds, under the exclusive lock, an immutable run order
 * that joins each hook to its handler. A firing takes a reference to that order, walks the steps
 * that apply and calls each handler inline or through the pool. Answers and failures both travel
 * as a HandlerAnswer, so the policy for waited calls, to block on gating kinds and go on
 * otherwise, sits in one function. A generation counter tells a running firing that handlers have
 * changed since.
 */
#include "core/hooks/hook_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <variant>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "async/timeout.hpp"
#include "base/log.hpp"
#include "core/hooks/compiled_hook_matcher.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/hooks/hook_handler_pool.hpp"

namespace nyx::hooks {
namespace {

constexpr std::string_view kHookEngineLog = "nyx_code_core::hooks::engine";

// A kind added here also loses its background mode, since fire ignores async_execution for gating
// kinds.
bool is_gating(HookEventType type) {
  return type == HookEventType::PreToolUse || type == HookEventType::PrePlanning;
}

// Why a handler call gave no response; `abnormal` when it threw.
struct HandlerFailure {
  std::string text;
  // Read only for background calls, where it selects the log message; for a waited call the text
  // alone goes on.
  bool abnormal = false;
};
using HandlerAnswer = std::variant<HookResponse, HandlerFailure>;

// Nothing a handler throws gets past this function, so neither a pool thread nor the firing's
// coroutine is unwound by it. An error string the handler returns by itself comes back with
// `abnormal` false.
HandlerAnswer call_handler(HookHandler& handler, const HookEvent& event) {
  try {
    auto answer = handler.try_handle(event);
    if (auto* response = std::get_if<HookResponse>(&answer)) return std::move(*response);
    return HandlerFailure{std::get<std::string>(std::move(answer))};
  } catch (const std::exception& e) {
    return HandlerFailure{fmt::format("handler terminated unexpectedly: {}", e.what()), true};
  } catch (...) {
    // Reached by thrown values that do not derive from std::exception, which have no what() to
    // quote.
    return HandlerFailure{"handler terminated unexpectedly: unknown exception", true};
  }
}

// Hook 'h' failing with "boom" on a gating kind gives a Block reading "Required hook 'h' failed:
// boom". On another kind it gives a Continue without data, which fire takes as no change, so
// earlier modifications survive the failure.
HookResult handler_failure(std::string_view hook_id, const HookEvent& event, std::string_view failure) {
  const bool gating = is_gating(event.event_type());
  NYX_LOG(Warn, kHookEngineLog, "Hook handler failed", {"hook_id", hook_id},
          {"event_type", hook_event_type_name(event.event_type())}, {"failure", failure}, {"gating", gating});
  if (gating) return {HookResult::Block{fmt::format("Required hook '{}' failed: {}", hook_id, failure)}};
  return {HookResult::Continue{}};
}

constexpr std::string_view kPoolExhausted = "handler pool exhausted";

HookResult answer_to_result(std::string_view hook_id, const HookEvent& event, HandlerAnswer answer) {
  if (auto* failure = std::get_if<HandlerFailure>(&answer))
    return handler_failure(hook_id, event, failure->text);
  return response_to_result(std::get<HookResponse>(std::move(answer)));
}

// A background call's response is dropped; only its failure is told.
void log_background_answer(std::string_view hook_id, HookEventType type, const HandlerAnswer& answer) {
  const auto* failure = std::get_if<HandlerFailure>(&answer);
  if (!failure) return;
  const auto name = hook_event_type_name(type);
  // An exception is logged without its text; only a failure the handler returned itself carries
  // the `failure` field.
  if (failure->abnormal) {
    NYX_LOG(Warn, kHookEngineLog, "Asynchronous observational hook handler panicked", {"hook_id", hook_id},
            {"event_type", name});
  } else {
    NYX_LOG(Warn, kHookEngineLog, "Asynchronous observational hook handler failed", {"hook_id", hook_id},
            {"event_type", name}, {"failure", failure->text});
  }
}

}  // namespace

struct HookEngine::State {
  // A registered hook with its matcher compiled once.
  struct Entry {
    Hook hook;
    // Empty when the hook has no matcher, which applies() reads as a match for each event of the
    // hook's type.
    std::optional<CompiledHookMatcher> matcher;
  };
  struct BoundHandler {
    std::shared_ptr<HookHandler> handler;
    HandlerMode mode = HandlerMode::MayBlock;
  };
  // A hook with the handler its id had when the run order was built.
  struct Step {
    // Shared with the hooks map and with older run orders, so an entry that was unregistered or
    // replaced lives until the last firing using it ends.
    std::shared_ptr<const Entry> entry;
    // Empty when no handler was registered. The step is kept all the same, because a handler bound
    // during a firing must still find its hook.
    std::optional<BoundHandler> bound;
  };
  // The hooks in run order, rebuilt on each change of hooks or handlers so
  // that a firing takes only a reference to it and looks nothing up.
  struct RunOrder {
    std::vector<Step> steps;
    std::uint64_t handlers_generation = 0;
  };

  std::shared_ptr<async::Clock> clock;
  std::shared_ptr<HookHandlerPool> pool;
  // Guards hooks, handlers and in_run_order; the two atomics below are also read without it.
  mutable std::shared_mutex mu;
  // Ordered by id, which the stable sort in reorder() keeps for equal priorities. The transparent
  // comparator lets unregister look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> hooks;
  std::unordered_map<std::string, BoundHandler> handlers;
  // Never null, so a firing before the first registration walks an empty list.
  std::shared_ptr<const RunOrder> in_run_order = std::make_shared<const RunOrder>();
  // Bumped on each handler change, so that a firing under way sees a change
  // made after it took its run order.
  std::atomic<std::uint64_t> handlers_generation{0};
  // One bit per event type with a registered hook, read without the lock.
  std::atomic<std::uint32_t> hooked_types{0};

  // With mu held exclusively.
  void reorder() {
    // A fresh object, not an edit of the current one: firings may be reading that one without the
    // lock.
    auto order = std::make_shared<RunOrder>();
    order->steps.reserve(hooks.size());
    for (const auto& [id, entry] : hooks) {
      auto it = handlers.find(id);
      order->steps.push_back(
          {entry, it == handlers.end() ? std::nullopt : std::optional<BoundHandler>(it->second)});
    }
    std::stable_sort(order->steps.begin(), order->steps.end(), [](const auto& a, const auto& b) {
      return a.entry->hook.config.priority < b.entry->hook.config.priority;
    });
    // Relaxed is enough, as the counter is only bumped under the same lock the caller holds here.
    order->handlers_generation = handlers_generation.load(std::memory_order_relaxed);
    std::uint32_t types = 0;
    // Rebuilt from zero, since several hooks can share a type: with two hooks of one type,
    // removing the first must leave the bit set for the second.
    for (const auto& [id, entry] : hooks) types |= type_bit(entry->hook.event_type);
    hooked_types.store(types, std::memory_order_release);
    in_run_order = std::move(order);
  }

  static std::uint32_t type_bit(HookEventType type) {
    // A value of 32 or more would make the shift undefined; a type of value 3 yields 8. An
    // enumerator placed after IntentDetection has to take over its role in this check.
    static_assert(static_cast<unsigned>(HookEventType::IntentDetection) < 32, "one bit per event type");
    return std::uint32_t{1} << static_cast<unsigned>(type);
  }

  std::shared_ptr<const RunOrder> run_order() const {
    // The lock covers only the copy of the pointer; the steps are then read without it.
    std::shared_lock lock(mu);
    return in_run_order;
  }

  static bool applies(const Entry& entry, const HookMatchSubject& subject) {
    return entry.hook.event_type == subject.event().event_type() &&
           (!entry.matcher || entry.matcher->matches(subject));
  }

  // The step's handler, or the one registered since the run order was taken
  // (kept in `changed`). Null when the hook has none.
  const BoundHandler* handler_for(const RunOrder& order, const Step& step,
                                  std::optional<BoundHandler>& changed) const {
    // With no handler change since the order was built, the step's own binding is used without a
    // lock. If the order was built at generation 4 and the counter now reads 5, the map decides
    // instead. The returned pointer refers into `order` or `changed`, so both must outlive its
    // use; the copy in `changed` also keeps the handler alive once the lock is gone.
    if (handlers_generation.load(std::memory_order_acquire) == order.handlers_generation)
      return step.bound ? &*step.bound : nullptr;
    std::shared_lock lock(mu);
    auto it = handlers.find(step.entry->hook.id);
    if (it == handlers.end()) return nullptr;
    changed = it->second;
    return &*changed;
  }

  std::vector<Hook> matching(const HookEvent& event) const {
    const HookMatchSubject subject(event);
    std::vector<Hook> out;
    for (const auto& step : run_order()->steps) {
      if (applies(*step.entry, subject)) out.push_back(step.entry->hook);
    }
    return out;
  }

  // Hands the call to the pool and waits for it at most the hook's time-out,
  // counted from the hand-over. An answer already in counts even at 0 ms.
  // `copy` is the event the pool's calls of this firing share.
  static boost::asio::awaitable<HookResult> execute_hook(std::shared_ptr<State> self, const Hook& hook,
                                                         std::shared_ptr<HookHandler> handler,
                                                         const HookEvent& event,
                                                         std::shared_ptr<const HookEvent> copy) {
    // `hook` and `event` are references into what fire holds; they stay valid because fire awaits
    // this coroutine before moving on. The channel brings the answer from the pool's thread back
    // to it.
    auto [tx, rx] = async::oneshot::channel<HandlerAnswer>();
    auto sender = std::make_shared<async::oneshot::Sender<HandlerAnswer>>(std::move(tx));
    // Filled by the first callable and sent by the second; if it stays empty, nothing is sent.
    auto answer = std::make_shared<std::optional<HandlerAnswer>>();
    const bool started = self->pool->try_run(
        [handler = std::move(handler), copy = std::move(copy), sender, answer] {
          if (!sender->is_closed()) *answer = call_handler(*handler, *copy);  // not if given up on
        },
        [sender, answer] {
          if (*answer) sender->send(std::move(**answer));
        });
    if (!started) co_return handler_failure(hook.id, event, kPoolExhausted);

    auto wait =
        async::with_timeout(self->clock, async::saturating_duration(hook.config.timeout_ms), rx.recv());
    auto waited = co_await std::move(wait);
    // Two layers of emptiness: the outer one means the time ran out, the inner one that the sender
    // went away without an answer.
    if (!waited) {
      co_return handler_failure(hook.id, event,
                                fmt::format("handler timed out after {} ms", hook.config.timeout_ms));
    }
    if (!*waited) {
      co_return handler_failure(hook.id, event, "handler terminated unexpectedly: the call was dropped");
    }
    co_return answer_to_result(hook.id, event, std::move(**waited));
  }

  // Runs the call on the pool without waiting.
  void run_in_background(const Hook& hook, std::shared_ptr<HookHandler> handler,
                         std::shared_ptr<const HookEvent> copy) const {
    // Read before `copy` is moved into the callable, because the branch for a refused call still
    // needs it.
    const auto type = copy->event_type();
    // The id is captured by value: nothing waits for this call, so the firing and the run order
    // owning `hook` may be gone when it runs.
    const bool started = pool->try_run(
        [handler = std::move(handler), copy = std::move(copy), id = hook.id] {
          log_background_answer(id, copy->event_type(), call_handler(*handler, *copy));
        },
        [] {});
    if (!started) {
      NYX_LOG(Warn, kHookEngineLog, "Hook handler skipped", {"hook_id", hook.id},
              {"event_type", hook_event_type_name(type)}, {"failure", kPoolExhausted});
    }
  }

  static boost::asio::awaitable<HookResult> fire(std::shared_ptr<State> self,
                                                 std::shared_ptr<const HookEvent> event) {
    const auto order = self->run_order();  // taken now: hooks added mid-firing wait for the next one
    const bool gating = is_gating(event->event_type());
    // Holds a reference to the event, which this coroutine's own shared_ptr keeps alive across
    // each wait.
    const HookMatchSubject subject(*event);
    // The latest modification, replaced and never merged: {"a":1} followed by {"b":2} leaves
    // {"b":2}.
    std::optional<json::Value> collected;
    // Pool calls may outlive the firing (a timed-out one goes on): they get
    // one copy of the event, made when the first one starts.
    std::shared_ptr<const HookEvent> copy;
    for (const auto& step : order->steps) {
      if (!applies(*step.entry, subject)) continue;
      const Hook& hook = step.entry->hook;
      std::optional<BoundHandler> changed;
      const BoundHandler* bound = self->handler_for(*order, step, changed);  // changes mid-firing count
      if (!bound) continue;
      const bool inline_call = bound->mode == HandlerMode::NonBlocking;
      if (!gating && hook.config.async_execution) {
        // An inline background call runs to its end right here, and its response, even a block, is
        // dropped.
        if (inline_call) {
          log_background_answer(hook.id, event->event_type(), call_handler(*bound->handler, *event));
        } else {
          if (!copy) copy = std::make_shared<const HookEvent>(*event);
          self->run_in_background(hook, bound->handler, copy);
        }
        continue;
      }
      HookResult result;
      if (inline_call) {
        // No time-out applies here: the firing's thread is inside the handler until it returns.
        HandlerAnswer answer = call_handler(*bound->handler, *event);
        // The common answer, a plain go-on, needs no outcome built.
        if (auto* response = std::get_if<HookResponse>(&answer);
            response && response->action == HookAction::Continue) {
          if (response->modified) collected = std::move(response->modified);
          continue;
        }
        result = answer_to_result(hook.id, *event, std::move(answer));
      } else {
        if (!copy) copy = std::make_shared<const HookEvent>(*event);
        auto call = execute_hook(self, hook, bound->handler, *event, copy);
        result = co_await std::move(call);
      }
      if (std::holds_alternative<HookResult::Skip>(result.value))
        co_return HookResult{HookResult::Continue{}};
      // The ignored failure of an observational hook also arrives here, as a Continue without
      // data, and leaves `collected` alone.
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

// Drops only the engine's reference: the coroutine returned by fire holds State itself and can
// finish later.
HookEngine::~HookEngine() = default;

void HookEngine::register_hook(Hook hook) {
  std::optional<CompiledHookMatcher> matcher;
  if (hook.matcher) matcher.emplace(*hook.matcher);  // compiled before taking the lock
  // Copied first, because the hook is moved into the entry on the next line. Handlers are not
  // touched, so a replacement hook keeps the handler of its id.
  auto id = hook.id;
  auto entry = std::make_shared<const State::Entry>(State::Entry{std::move(hook), std::move(matcher)});
  std::unique_lock lock(state_->mu);
  state_->hooks.insert_or_assign(std::move(id), std::move(entry));
  state_->reorder();
}

std::optional<Hook> HookEngine::unregister(std::string_view id) {
  std::unique_lock lock(state_->mu);
  auto it = state_->hooks.find(id);
  if (it == state_->hooks.end()) return std::nullopt;
  // Copied, not moved: the entry is const and may still be in use by a firing's run order.
  Hook hook = it->second->hook;
  state_->hooks.erase(it);
  state_->reorder();
  return hook;
}

void HookEngine::register_handler(std::string id, std::shared_ptr<HookHandler> handler, HandlerMode mode) {
  std::unique_lock lock(state_->mu);
  state_->handlers.insert_or_assign(std::move(id), State::BoundHandler{std::move(handler), mode});
  // Must come before reorder(), which records the counter in the new order; the other way round,
  // each firing would take the fresh order for an outdated one and look handlers up under the
  // lock.
  state_->handlers_generation.fetch_add(1, std::memory_order_release);
  state_->reorder();
}

void HookEngine::unregister_handler(std::string_view id) {
  std::unique_lock lock(state_->mu);
  // An unknown id changes nothing, so neither the generation nor the run order is touched.
  if (state_->handlers.erase(std::string(id)) == 0) return;
  state_->handlers_generation.fetch_add(1, std::memory_order_release);
  state_->reorder();
}

std::size_t HookEngine::hook_count() const {
  std::shared_lock lock(state_->mu);
  return state_->hooks.size();
}

std::size_t HookEngine::handler_count() const {
  std::shared_lock lock(state_->mu);
  return state_->handlers.size();
}

std::vector<Hook> HookEngine::matching_hooks(const HookEvent& event) const { return state_->matching(event); }

boost::asio::awaitable<HookResult> HookEngine::fire(std::shared_ptr<const HookEvent> event) {
  return State::fire(state_, std::move(event));
}

// Tells of registered hooks only, whatever their matchers or handlers: true does not promise that
// a handler will run.
bool HookEngine::has_hooks_for(HookEventType type) const {
  return (state_->hooked_types.load(std::memory_order_acquire) & State::type_bit(type)) != 0;
}

std::string HookEngine::debug_name() const {
  // Both counts are read under one lock, so they belong to the same moment.
  std::shared_lock lock(state_->mu);
  return fmt::format("HookEngine {{ hooks_count: {}, handlers_count: {}, has_event_channel: false }}",
                     state_->hooks.size(), state_->handlers.size());
}

}  // namespace nyx::hooks
