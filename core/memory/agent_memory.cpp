/*
 * Saves memories to a shared store and mirrors what this instance saved in a bounded list, while a
 * detached task prunes the store in the background. The public saving, forgetting and counting
 * methods are thin: they hand shared pointers to the store and lists to static coroutines, which
 * therefore don't need the object once started. Those coroutines await the store first and lock a
 * list afterwards, so no mutex is held across a suspension and a store failure leaves the lists as
 * they were. Recall goes straight to the store. The extraction permit is a separate flag with a
 * wake-up, independent of the lists.
 */
#include "core/memory/agent_memory.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"

namespace nyx::memory {

namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::memory";

// Adds without overflowing: when d exceeds the room left before the largest time point, the result
// is that largest point. With 10 seconds of room and a period of 3600, the next tick lands on the
// maximum instead of wrapping into the past.
async::Clock::TimePoint later(async::Clock::TimePoint t, async::Clock::Duration d) {
  if (d > async::Clock::TimePoint::max() - t) return async::Clock::TimePoint::max();
  return t + d;
}

// Prunes at once, then every period; ticks missed while a pass ran follow
// back to back. Ends when `stop` is cancelled.
async::Awaitable<void> prune_periodically(std::shared_ptr<MemoryStore> store, PrunePolicy policy,
                                          async::Clock::Duration period, std::shared_ptr<async::Clock> clock,
                                          async::CancellationToken stop) {
  // The first deadline is the present moment, which is what makes the first pass run without
  // waiting.
  auto next = clock->now();
  while (!stop.is_cancelled()) {
    // The stop token is listed first, so index 0 means a stop, and a stop wins when the deadline
    // is reached at the same time.
    auto woke = co_await async::select_biased(stop, clock->sleep_until(next));
    if (woke.index() == 0) co_return;
    try {
      co_await store->prune(policy);
    } catch (const std::exception& e) {
      // An aborted operation is a cancellation rather than a failed pass, so it must leave the
      // loop; other exceptions are logged and the next tick tries again.
      if (async::is_operation_aborted(std::current_exception())) throw;
      NYX_LOG(Warn, kLogTarget, fmt::format("memory prune failed: {}", e.what()));
    }
    // Counts from the previous deadline, not from the current time, so the schedule doesn't drift.
    // With a period of 60 seconds and a first pass lasting 150, the deadlines 60 and 120 are
    // already past and run at once, and the one at 180 is waited for.
    next = later(next, period);
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::shared_ptr<AgentMemory> AgentMemory::with_config(std::shared_ptr<MemoryStore> store, MemoryConfig config,
                                                      std::shared_ptr<async::Clock> clock, DateClock dates) {
  // A period of 0 would leave the deadline where it is and the prune loop would spin without
  // waiting. Without a policy the interval is unused, so 0 is accepted then.
  if (config.prune_policy && config.prune_interval_secs == 0) {
    throw Error("Invalid memory configuration: prune_interval_secs must be at least 1 when pruning is on");
  }
  // The constructor is private, which std::make_shared could not reach.
  std::shared_ptr<AgentMemory> m(new AgentMemory());
  m->store_ = std::move(store);
  m->lists_ = std::make_shared<Lists>();
  m->lists_->max_short_term = config.max_short_term;
  m->extracting_ = std::make_shared<ExtractionFlight>();
  m->dates_ = std::move(dates);
  m->max_working_ = config.max_working;
  m->llm_extraction_ = config.llm_extraction;
  m->llm_extraction_max_items_ = config.llm_extraction_max_items;
  m->llm_extraction_max_input_chars_ = config.llm_extraction_max_input_chars;
  m->relevance_ = config.relevance;
  if (config.prune_policy) {
    if (async::Runtime* rt = async::Runtime::current()) {
      // The task gets its own reference to the store and a copy of the stop token but nothing of
      // the AgentMemory, so being detached doesn't keep its owner alive.
      rt->spawn(prune_periodically(m->store_, *config.prune_policy,
                                   async::saturating_duration<std::ratio<1>>(config.prune_interval_secs),
                                   std::move(clock), m->prune_stop_))
          .detach();
    } else {
      NYX_LOG(Warn, kLogTarget, "memory prune policy configured but no async runtime is available");
    }
  }
  return m;
}

// Cancels without waiting: a pass already under way isn't given the token, and the loop ends when
// it next looks at it.
AgentMemory::~AgentMemory() { prune_stop_.cancel(); }

async::Awaitable<MemoryItem> AgentMemory::remember(std::shared_ptr<MemoryStore> store,
                                                   std::shared_ptr<Lists> lists, MemoryItem item) {
  // The store may merge the item into one it already holds, so the id and content to list are
  // those it returns, not those passed in.
  MemoryItem stored = co_await store->store_and_return(std::move(item));
  std::lock_guard lock(lists->short_term_mu);
  auto& list = lists->short_term;
  auto it = std::find_if(list.begin(), list.end(), [&](const MemoryItem& m) { return m.id == stored.id; });
  // A merged item keeps its place in the list; it isn't moved to the back as the newest.
  if (it != list.end()) {
    *it = stored;
  } else {
    list.push_back(stored);
  }
  // One removal is enough because a call adds at most one entry: with a limit of 100, the 101st
  // push drops the oldest. With a limit of 0 the item just pushed is dropped again.
  if (list.size() > lists->max_short_term) list.pop_front();
  co_return stored;
}

async::Awaitable<MemoryItem> AgentMemory::remember_item(MemoryItem item) {
  return remember(store_, lists_, std::move(item));
}

async::Awaitable<MemoryItem> AgentMemory::remember_success_item(std::string prompt,
                                                                std::vector<std::string> tools,
                                                                std::string result) {
  // The content lists the tools with ", " and the metadata with a bare ",". No tools gives an
  // empty string in both places.
  MemoryItem item =
      MemoryItem::create(fmt::format("Success: {}\nTools: {}\nResult: {}", prompt, join(tools, ", "), result),
                         dates_.now())
          .with_importance(0.8f)
          .with_tag("success")
          .with_tag("pattern")
          .with_metadata("prompt", prompt)
          .with_metadata("tools", join(tools, ","));
  // Moves the names out of the vector, so this has to follow both joins above. Repeated names
  // become repeated tags.
  for (auto& tool : tools) item = std::move(item).with_tag(std::move(tool));
  return remember(store_, lists_, std::move(item));
}

// Works like the success variant, but with importance 0.9 against 0.8, so that of two equally old
// memories the failure scores higher. The tools go into the content and tags, not the metadata.
async::Awaitable<MemoryItem> AgentMemory::remember_failure_item(std::string prompt, std::string error,
                                                                std::vector<std::string> attempted_tools) {
  MemoryItem item = MemoryItem::create(fmt::format("Failure: {}\nError: {}\nAttempted tools: {}", prompt,
                                                   error, join(attempted_tools, ", ")),
                                       dates_.now())
                        .with_importance(0.9f)
                        .with_tag("failure")
                        .with_tag("avoid")
                        .with_metadata("prompt", prompt)
                        .with_metadata("error", error);
  for (auto& tool : attempted_tools) item = std::move(item).with_tag(std::move(tool));
  return remember(store_, lists_, std::move(item));
}

async::Awaitable<std::vector<MemoryItem>> AgentMemory::recall_similar(std::string query, std::size_t limit) {
  return store_->search(std::move(query), limit);
}

async::Awaitable<std::vector<MemoryItem>> AgentMemory::recall_by_tags(std::vector<std::string> tags,
                                                                      std::size_t limit) {
  return store_->search_by_tags(std::move(tags), limit);
}

async::Awaitable<std::vector<MemoryItem>> AgentMemory::get_recent(std::size_t limit) {
  return store_->get_recent(limit);
}

// Returns a copy made under the lock, so the caller can iterate while other tasks keep
// remembering.
std::vector<MemoryItem> AgentMemory::get_short_term() const {
  std::lock_guard lock(lists_->short_term_mu);
  return {lists_->short_term.begin(), lists_->short_term.end()};
}

std::vector<MemoryItem> AgentMemory::get_working() const {
  std::lock_guard lock(lists_->working_mu);
  return lists_->working;
}

// Empties the list alone; the items stay in the store and can still be recalled.
void AgentMemory::clear_short_term() {
  std::lock_guard lock(lists_->short_term_mu);
  lists_->short_term.clear();
}

void AgentMemory::clear_working() {
  std::lock_guard lock(lists_->working_mu);
  lists_->working.clear();
}

async::Awaitable<void> AgentMemory::forget_in(std::shared_ptr<MemoryStore> store,
                                              std::shared_ptr<Lists> lists, std::string id) {
  // Passes a copy of the id, since the list clean-up below still needs it. If the delete throws,
  // neither list is touched.
  co_await store->delete_item(id);
  {
    std::lock_guard lock(lists->short_term_mu);
    std::erase_if(lists->short_term, [&](const MemoryItem& m) { return m.id == id; });
  }
  // The short-term lock is already released here; the two mutexes are not held together, so they
  // need no locking order.
  std::lock_guard lock(lists->working_mu);
  std::erase_if(lists->working, [&](const MemoryItem& m) { return m.id == id; });
}

async::Awaitable<MemoryStats> AgentMemory::stats_of(std::shared_ptr<MemoryStore> store,
                                                    std::shared_ptr<Lists> lists) {
  MemoryStats s;
  // The three counts are read one after another, so items saved or forgotten meanwhile may show in
  // one and not in another.
  s.long_term_count = co_await store->count();
  {
    std::lock_guard lock(lists->short_term_mu);
    s.short_term_count = lists->short_term.size();
  }
  std::lock_guard lock(lists->working_mu);
  s.working_count = lists->working.size();
  co_return s;
}

async::Awaitable<void> AgentMemory::forget(std::string id) {
  return forget_in(store_, lists_, std::move(id));
}

async::Awaitable<MemoryStats> AgentMemory::stats() { return stats_of(store_, lists_); }

std::optional<MemoryExtractionPermit> AgentMemory::try_begin_llm_extraction() {
  bool expected = false;
  // Flips the flag from false to true in one atomic step, so of several simultaneous callers one
  // gets the permit. The strong form doesn't fail spuriously, which would wrongly report a running
  // extraction.
  if (!extracting_->busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    return std::nullopt;
  return MemoryExtractionPermit(extracting_);
}

async::Awaitable<void> AgentMemory::llm_extraction_settled() const {
  // A local reference keeps the flag and its wake-up alive during the wait, even if the
  // AgentMemory goes away.
  const std::shared_ptr<ExtractionFlight> flight = extracting_;
  for (;;) {
    // Registered before the check, so a release in between is not missed.
    auto released = flight->released.notified();
    if (!flight->busy.load(std::memory_order_acquire)) co_return;
    // A wake-up isn't proof that the permit is free, as another extraction may have taken it
    // since; hence the loop checks again.
    co_await released.wait();
  }
}

}  // namespace nyx::memory
