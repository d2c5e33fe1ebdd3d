#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/task.hpp"
#include "core/config/memory_config.hpp"
#include "core/memory/memory_extraction_permit.hpp"
#include "core/memory/memory_stats.hpp"
#include "memory/date_clock.hpp"
#include "memory/memory_item.hpp"
#include "memory/memory_store.hpp"

namespace nyx::memory {

// A session's long-term memory: a shared store plus a bounded short-term list
// of what this instance remembered, a working list, periodic pruning of the
// store and a single-flight permit for post-run extraction. Share it through
// a std::shared_ptr; the prune task stops when it is destroyed.
class AgentMemory {
 public:
  // Starts the prune task on the calling thread's runtime when the config has
  // a prune policy (with a warning and no task outside any runtime). Throws
  // nyx::Error for a prune interval of 0 with a prune policy.
  static std::shared_ptr<AgentMemory> with_config(std::shared_ptr<MemoryStore> store, MemoryConfig config,
                                                  std::shared_ptr<async::Clock> clock = async::Clock::real(),
                                                  DateClock dates = DateClock::system());
  ~AgentMemory();
  AgentMemory(const AgentMemory&) = delete;
  AgentMemory& operator=(const AgentMemory&) = delete;

  async::Awaitable<MemoryItem> remember_item(MemoryItem item);
  async::Awaitable<MemoryItem> remember_success_item(std::string prompt, std::vector<std::string> tools,
                                                     std::string result);
  async::Awaitable<MemoryItem> remember_failure_item(std::string prompt, std::string error,
                                                     std::vector<std::string> attempted_tools);
  async::Awaitable<std::vector<MemoryItem>> recall_similar(std::string query, std::size_t limit);
  async::Awaitable<std::vector<MemoryItem>> recall_by_tags(std::vector<std::string> tags, std::size_t limit);
  async::Awaitable<std::vector<MemoryItem>> get_recent(std::size_t limit);

  std::vector<MemoryItem> get_short_term() const;
  std::vector<MemoryItem> get_working() const;
  void clear_short_term();
  void clear_working();

  async::Awaitable<void> forget(std::string id);
  async::Awaitable<MemoryStats> stats();

  // A permit while no other extraction runs; nothing otherwise.
  std::optional<MemoryExtractionPermit> try_begin_llm_extraction();
  // Completes once no extraction holds the permit (at once when none does).
  async::Awaitable<void> llm_extraction_settled() const;

  std::size_t max_working() const { return max_working_; }
  bool llm_extraction() const { return llm_extraction_; }
  std::size_t llm_extraction_max_items() const { return llm_extraction_max_items_; }
  std::size_t llm_extraction_max_input_chars() const { return llm_extraction_max_input_chars_; }
  const RelevanceConfig& relevance() const { return relevance_; }

 private:
  // What tasks touch after a co_await; owned by every such task.
  struct Lists {
    std::size_t max_short_term = 0;
    mutable std::mutex short_term_mu;
    std::deque<MemoryItem> short_term;
    mutable std::mutex working_mu;
    std::vector<MemoryItem> working;
  };

  AgentMemory() = default;
  static async::Awaitable<MemoryItem> remember(std::shared_ptr<MemoryStore> store,
                                               std::shared_ptr<Lists> lists, MemoryItem item);
  static async::Awaitable<void> forget_in(std::shared_ptr<MemoryStore> store, std::shared_ptr<Lists> lists,
                                          std::string id);
  static async::Awaitable<MemoryStats> stats_of(std::shared_ptr<MemoryStore> store,
                                                std::shared_ptr<Lists> lists);

  std::shared_ptr<MemoryStore> store_;
  std::shared_ptr<Lists> lists_;
  std::shared_ptr<ExtractionFlight> extracting_;
  DateClock dates_;
  async::CancellationToken prune_stop_;
  std::size_t max_working_ = 0;
  bool llm_extraction_ = true;
  std::size_t llm_extraction_max_items_ = 0;
  std::size_t llm_extraction_max_input_chars_ = 0;
  RelevanceConfig relevance_;
};

}  // namespace nyx::memory
