#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context/context_item.hpp"
#include "core/context/context_result.hpp"

namespace nyx::context {

// The ranked, deduplicated and budgeted items that go into a system prompt.
struct ContextAssembly {
  std::vector<ContextItem> items;  // in rank order, each as it arrived
  std::uint64_t total_tokens = 0;  // the sum of the admitted items' sizes
  bool truncated = false;          // some input item was left out, for whatever reason

  // The items' XML forms joined by a blank line; empty for no items.
  std::string to_xml() const;

  friend bool operator==(const ContextAssembly&, const ContextAssembly&) = default;
};

// Merges the results of all providers of a run into one list: duplicates
// (same source, else same id) collapse to the best-scored item, the rest is
// ranked by score and admitted within an item limit, a token budget and
// per-group limits, so that no single source crowds out the others. A group
// is the items of one provenance, else of one source scheme, else of one type.
struct ContextAssembler {
  std::optional<std::uint64_t> max_items_per_group;  // absent: no limit
  std::optional<std::uint64_t> max_tokens_per_group;
  std::uint64_t max_items = 0;
  std::uint64_t max_tokens = 0;

  // The limits a run uses: 6 items and 2500 tokens per group, 12 items and
  // 4000 tokens in all.
  static ContextAssembler for_runs();

  // Pure: reads copies of the items.
  ContextAssembly assemble(const std::vector<ContextResult>& results) const;
};

// relevance + 0.25 priority + 0.15 trust + 0.1 freshness, in 32-bit floats
// and in that order.
float context_item_score(const ContextItem& item);

// "provenance:{provenance}", else "type:{type}" without a source, else
// "source:" and the source up to its first ':'.
std::string context_item_group(const ContextItem& item);

}  // namespace nyx::context
