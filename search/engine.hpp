#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "search/search_query.hpp"
#include "search/search_result.hpp"

namespace nyx::search {

struct EngineConfig {
  std::string name;
  std::string shortcut;
  double weight = 1.0;
  std::uint64_t timeout_seconds = 10;
  bool enabled = true;
  // Where the engine's result pages live (scheme and host, maybe a path).
  std::string base_url;
};

// One search engine: its hits for a query, in its own order. Fails with
// SearchError; an answer without a single hit is a failure too.
class SearchEngine {
 public:
  virtual ~SearchEngine() = default;
  virtual const EngineConfig& config() const = 0;
  virtual async::Awaitable<std::vector<SearchResult>> search(SearchQuery query) = 0;
};

// The base URL of an engine: the environment's NYX_SEARCH_URL_<NAME> (the
// name upper-cased, other characters as "_") when set, else `fallback`.
std::string engine_base_url(std::string_view name, std::string_view fallback);

}  // namespace nyx::search
