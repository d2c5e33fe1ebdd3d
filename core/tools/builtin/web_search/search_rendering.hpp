#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "search/metrics.hpp"
#include "search/search_result.hpp"

namespace nyx::tools::builtin::web_search {

// What a finished search gives the model and the metadata.
struct RenderedSearch {
  std::string content;
  std::size_t kept = 0;
  std::vector<std::string> source_anchors;  // safe URLs of the kept results, in order
  json::Value engine_errors = json::Value::array();
  std::size_t engine_error_count = 0;
};

// The results that have a safe URL, at most `limit` of them, as text (or a
// pretty JSON array when `format` is exactly "json"), then the engine errors.
RenderedSearch render_search_output(const search::SearchResults& results, std::string_view query,
                                    std::size_t limit, std::string_view format);

// The citable form of a result's URL; empty for none and for links back to
// a search engine's own result pages.
std::string safe_search_result_url(const search::SearchResult& result);
std::vector<std::string> sorted_search_engines(const search::SearchResult& result);
json::Value search_result_json(const search::SearchResult& result);
json::Value search_metrics_json(const search::MetricsSnapshot& snapshot);
// Whether a message speaks of rate limiting.
bool looks_rate_limited(std::string_view text);

}  // namespace nyx::tools::builtin::web_search
