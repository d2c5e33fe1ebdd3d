/*
 * Plain data passed from the engines through ranking to the caller of a search.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nyx::search {

struct SearchResult {
  std::string url;
  std::string title;
  std::string content;
  std::set<std::string> engines;
  // Overwritten by rank_results, then raised for each further hit on the same page.
  double score = 0.0;
  std::optional<std::string> published_date;
};

struct EngineError {
  std::string engine;
  std::string message;
};

struct SearchResults {
  std::vector<SearchResult> results;  // ranked, best first
  std::vector<EngineError> engine_errors;
  std::uint64_t search_time_ms = 0;
};

}  // namespace nyx::search
