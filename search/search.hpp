#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "search/engine.hpp"
#include "search/metrics.hpp"
#include "search/search_query.hpp"
#include "search/search_result.hpp"

namespace nyx::search {

// A meta-search: every engine asked at once, each failure kept as an engine
// error, the hits ranked by the engines' weights and merged.
class Search {
 public:
  Search() = default;

  Search& with_metrics(std::shared_ptr<Metrics> metrics);
  // Bounds each engine's request besides the engine's own time-out.
  void set_time_limit(std::optional<std::uint64_t> seconds) { time_limit_seconds_ = seconds; }
  std::optional<std::uint64_t> time_limit() const { return time_limit_seconds_; }

  void add_engine(std::shared_ptr<SearchEngine> engine);
  std::size_t engine_count() const { return engines_.size(); }
  const std::vector<std::shared_ptr<SearchEngine>>& engines() const { return engines_; }

  // Fails with SearchError without an engine or for a blank query.
  async::Awaitable<SearchResults> search(SearchQuery query) const;

 private:
  std::vector<std::shared_ptr<SearchEngine>> engines_;
  std::map<std::string, double> weights_;
  std::shared_ptr<Metrics> metrics_;
  std::optional<std::uint64_t> time_limit_seconds_;
};

}  // namespace nyx::search
