// The ranked reads of FileMemoryStore: rows are chosen from the index alone,
// then only the winners' item files are read (and their access counted).
#include <algorithm>
#include <numeric>

#include "async/runtime.hpp"
#include "base/text/case_mapping.hpp"
#include "memory/file_memory_store.hpp"
#include "memory/lexical_match.hpp"
#include "memory/ranking_order.hpp"

namespace nyx::memory {

namespace {

// Copies the ids out, because the pointers refer to rows that live only as long as the caller's
// vector.
std::vector<std::string> first_ids(const std::vector<const IndexEntry*>& rows, std::size_t limit) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) ids.push_back(rows[i]->id);
  return ids;
}

// Scores each row as lexical match plus relevance. The pointers in the scored list point into the
// caller's rows, so only ids leave the function.
std::vector<std::string> rank_by_query(const std::vector<IndexEntry>& rows, const std::string& query,
                                       std::size_t limit, time::Timestamp now) {
  const std::string lower = text::to_lowercase(query);
  const std::vector<std::string> terms = query_terms(query);
  struct Scored {
    const IndexEntry* row;
    float score;
  };
  std::vector<Scored> kept;
  for (const auto& row : rows) {
    auto lexical = lexical_match_score(row.content_lower, row.tags, row.memory_type, lower, terms);
    // No score means no match and drops the row, which differs from a low score: that row stays
    // and may still fill the limit.
    if (!lexical) continue;
    kept.push_back({&row, *lexical + relevance_at(row.importance, row.timestamp, now)});
  }
  // ranks_before is asked in both directions to find equal scores, which then go newest first.
  // Rows that also share a timestamp keep index order through the stable sort.
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
    if (ranks_before(a.score, b.score)) return true;
    if (ranks_before(b.score, a.score)) return false;
    return a.row->timestamp > b.row->timestamp;
  });
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) ids.push_back(kept[i].row->id);
  return ids;
}

// One shared tag is enough, and further matches add nothing to the rank, which is relevance alone.
std::vector<std::string> rank_by_tags(const std::vector<IndexEntry>& rows,
                                      const std::vector<std::string>& tags, std::size_t limit,
                                      time::Timestamp now) {
  struct Scored {
    const IndexEntry* row;
    float relevance;
  };
  std::vector<Scored> kept;
  for (const auto& row : rows) {
    // Compared exactly, including case: "deploy" does not find a row tagged "Deploy".
    const bool tagged = std::any_of(row.tags.begin(), row.tags.end(), [&](const std::string& t) {
      return std::find(tags.begin(), tags.end(), t) != tags.end();
    });
    if (tagged) kept.push_back({&row, relevance_at(row.importance, row.timestamp, now)});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Scored& a, const Scored& b) { return ranks_before(a.relevance, b.relevance); });
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) ids.push_back(kept[i].row->id);
  return ids;
}

// Newest first; equal timestamps keep index order.
std::vector<std::string> rank_by_time(const std::vector<IndexEntry>& rows, std::size_t limit) {
  std::vector<const IndexEntry*> sorted;
  for (const auto& row : rows) sorted.push_back(&row);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const IndexEntry* a, const IndexEntry* b) { return a->timestamp > b->timestamp; });
  return first_ids(sorted, limit);
}

std::vector<std::string> rank_by_importance(const std::vector<IndexEntry>& rows, float threshold,
                                            std::size_t limit) {
  std::vector<const IndexEntry*> kept;
  for (const auto& row : rows) {
    // The threshold is inclusive, so importance 0.5 passes a threshold of 0.5.
    if (row.importance >= threshold) kept.push_back(&row);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const IndexEntry* a, const IndexEntry* b) {
    return ranks_before(a->importance, b->importance);
  });
  return first_ids(kept, limit);
}

}  // namespace

// Results keep the order chosen from the index, because the lexical part of the score is not
// stored in the items. Chosen rows without an item file are skipped and not replaced, so fewer
// than the limit may come back.
async::Awaitable<std::vector<MemoryItem>> FileMemoryStore::search(std::string query, std::size_t limit) {
  auto self = shared_from_this();
  if (limit == 0) co_return std::vector<MemoryItem>{};
  // A single time for all rows, so their ages are measured from the same moment.
  const time::Timestamp now = self->dates_.now();
  // Reading the index is file work, so it runs on the blocking pool together with the ranking. The
  // temporary rows live until the ranking returns.
  auto choose = async::spawn_blocking(
      [self, query, limit, now]() { return rank_by_query(self->current_index_now(), query, limit, now); });
  std::vector<std::string> ids = co_await std::move(choose);
  co_return co_await fetch(self, std::move(ids));
}

async::Awaitable<std::vector<MemoryItem>> FileMemoryStore::search_by_tags(std::vector<std::string> tags,
                                                                          std::size_t limit) {
  auto self = shared_from_this();
  // With no tags nothing can match, so the index is not read.
  if (limit == 0 || tags.empty()) co_return std::vector<MemoryItem>{};
  const time::Timestamp now = self->dates_.now();
  auto choose = async::spawn_blocking(
      [self, tags, limit, now]() { return rank_by_tags(self->current_index_now(), tags, limit, now); });
  std::vector<std::string> ids = co_await std::move(choose);
  std::vector<MemoryItem> items = co_await fetch(self, std::move(ids));
  // The rows decided which items are in the result. The loaded items, which may differ from their
  // rows, decide the order; an item left out at the first step cannot return here.
  std::stable_sort(items.begin(), items.end(), [now](const MemoryItem& a, const MemoryItem& b) {
    return ranks_before(a.relevance_score(now), b.relevance_score(now));
  });
  co_return items;
}

// Ranks without reading the clock, since stored timestamps are compared only with each other.
async::Awaitable<std::vector<MemoryItem>> FileMemoryStore::get_recent(std::size_t limit) {
  auto self = shared_from_this();
  if (limit == 0) co_return std::vector<MemoryItem>{};
  auto choose =
      async::spawn_blocking([self, limit]() { return rank_by_time(self->current_index_now(), limit); });
  std::vector<std::string> ids = co_await std::move(choose);
  std::vector<MemoryItem> items = co_await fetch(self, std::move(ids));
  // Sorted again by the timestamps in the item files, in case they differ from those in the index.
  std::stable_sort(items.begin(), items.end(),
                   [](const MemoryItem& a, const MemoryItem& b) { return a.timestamp > b.timestamp; });
  co_return items;
}

async::Awaitable<std::vector<MemoryItem>> FileMemoryStore::get_important(float threshold, std::size_t limit) {
  auto self = shared_from_this();
  if (limit == 0) co_return std::vector<MemoryItem>{};
  // The threshold is applied to the index rows only; loaded items are reordered but not filtered
  // again.
  auto choose = async::spawn_blocking(
      [self, threshold, limit]() { return rank_by_importance(self->current_index_now(), threshold, limit); });
  std::vector<std::string> ids = co_await std::move(choose);
  std::vector<MemoryItem> items = co_await fetch(self, std::move(ids));
  std::stable_sort(items.begin(), items.end(), [](const MemoryItem& a, const MemoryItem& b) {
    return ranks_before(a.importance, b.importance);
  });
  co_return items;
}

}  // namespace nyx::memory
