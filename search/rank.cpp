/*
 * Merges the hits of several engines into one ranked list. rank_results walks the batches in
 * order, asks dedup_key for each URL's page key, and either appends the hit as a new page or folds
 * it into the one already kept. An index from key to position in the merged list links the two
 * steps. Batch order therefore decides whose URL is kept and how equal scores are ordered.
 */
#include "search/rank.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/text/ascii_case.hpp"

namespace nyx::search {

std::string dedup_key(std::string_view url) {
  std::string_view rest = url;
  if (auto pos = rest.find("://"); pos != std::string_view::npos) rest.remove_prefix(pos + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // std::min turns npos into the full length, so "x.test" is all host, with an empty path and
  // query.
  const auto host_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string key = text::ascii_lowercase(rest.substr(0, host_end));
  if (key.starts_with("www.")) key.erase(0, 4);
  const auto query = std::min(rest.find('?', host_end), rest.size());
  auto path = rest.substr(host_end, query - host_end);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  key.append(path);
  key.append(rest.substr(query));
  return key;
}

std::vector<SearchResult> rank_results(std::vector<EngineHits> batches,
                                       const std::map<std::string, double>& weights) {
  std::vector<SearchResult> merged;
  std::unordered_map<std::string, std::size_t> index;
  for (auto& batch : batches) {
    const auto w = weights.find(batch.engine);
    const double weight = w == weights.end() ? 1.0 : w->second;
    for (std::size_t i = 0; i < batch.hits.size(); ++i) {
      auto& hit = batch.hits[i];
      const double score = weight / static_cast<double>(i + 1);
      // Stores a position rather than a pointer, because push_back may move the elements. The key
      // is taken before the hit is moved away.
      auto [it, fresh] = index.try_emplace(dedup_key(hit.url), merged.size());
      if (fresh) {
        hit.engines.insert(batch.engine);
        hit.score = score;
        merged.push_back(std::move(hit));
        continue;
      }
      auto& kept = merged[it->second];
      kept.engines.insert(batch.engine);
      kept.engines.insert(hit.engines.begin(), hit.engines.end());
      kept.score += score;
      if (kept.title.empty()) kept.title = std::move(hit.title);
      // The longest content wins, whereas title and date are only filled in when missing.
      if (hit.content.size() > kept.content.size()) kept.content = std::move(hit.content);
      if (!kept.published_date) kept.published_date = std::move(hit.published_date);
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
  return merged;
}

}  // namespace nyx::search
