#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "search/search_result.hpp"

namespace nyx::search {

// The hits one engine returned, in its own order.
struct EngineHits {
  std::string engine;
  std::vector<SearchResult> hits;
};

// Merges hits of the same page (same URL up to scheme, letter case of the
// host, a leading "www.", a trailing slash and the fragment) into one that
// names every engine that found it, scores each hit as the sum over its
// engines of weight / position (1-based; weight 1 for unknown names), and
// orders by score, first seen first among equals.
std::vector<SearchResult> rank_results(std::vector<EngineHits> batches,
                                       const std::map<std::string, double>& weights);

// The key under which two URLs count as the same page.
std::string dedup_key(std::string_view url);

}  // namespace nyx::search
