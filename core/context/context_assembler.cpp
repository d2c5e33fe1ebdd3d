/*
 * Chooses from the items of several results a ranked set that fits limits on count and size.
 * Duplicates are merged first, keeping the better one; the rest are sorted and taken greedily,
 * each checked against the overall limits and those of its group. Whatever is left out, merged
 * duplicates included, marks the assembly as truncated.
 */
#include "core/context/context_assembler.hpp"

#include <algorithm>
#include <compare>
#include <map>

#include "base/numeric/saturating.hpp"
#include "core/context/item_size.hpp"

namespace nyx::context {

namespace {

// IEEE totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::strong_ordering total_order(float a, float b) { return std::strong_order(a, b); }

struct Candidate {
  ContextItem item;
  float score;
  std::uint64_t size;
};

// Whether `a` ranks before `b`.
bool ranks_before(const Candidate& a, const Candidate& b) {
  // The total order gives NaN a fixed place; with plain `<` a NaN score would break the ordering
  // the sort relies on.
  if (auto c = total_order(a.score, b.score); c != 0) return c > 0;
  if (auto c = total_order(a.item.relevance, b.item.relevance); c != 0) return c > 0;
  if (a.size != b.size) return a.size < b.size;
  return a.item.id < b.item.id;
}

// Whether a newly seen duplicate replaces the retained one; on a full tie the
// first seen stays.
bool replaces(const Candidate& fresh, const Candidate& retained) {
  if (auto c = total_order(fresh.score, retained.score); c != 0) return c > 0;
  return total_order(fresh.item.relevance, retained.item.relevance) > 0;
}

}  // namespace

// Relevance 0.8, priority 0.4, trust 1 and freshness 0.5 give 0.8 + 0.1 + 0.15 + 0.05 = 1.1.
float context_item_score(const ContextItem& item) {
  float score = item.relevance;
  score += 0.25f * item.priority();
  score += 0.15f * item.trust();
  score += 0.1f * item.freshness();
  return score;
}

std::string context_item_group(const ContextItem& item) {
  if (auto provenance = item.provenance()) return "provenance:" + *provenance;
  if (!item.source) return "type:" + std::string(context_type_name(item.context_type));
  // Everything before the first colon, so "file:a" falls in "source:file"; without a colon the
  // whole source is used.
  return "source:" + item.source->substr(0, item.source->find(':'));
}

ContextAssembler ContextAssembler::for_runs() {
  return ContextAssembler{
      .max_items_per_group = 6, .max_tokens_per_group = 2500, .max_items = 12, .max_tokens = 4000};
}

std::string ContextAssembly::to_xml() const {
  std::string out;
  for (const ContextItem& item : items) {
    if (!out.empty()) out += "\n\n";
    out += item.to_xml();
  }
  return out;
}

ContextAssembly ContextAssembler::assemble(const std::vector<ContextResult>& results) const {
  ContextAssembly assembly;

  // Retained candidates in the order their keys were first seen.
  std::vector<Candidate> retained;
  std::map<std::string, std::size_t> by_key;
  std::size_t seen = 0;
  for (const ContextResult& result : results) {
    for (const ContextItem& item : result.items) {
      ++seen;
      Candidate fresh{item, context_item_score(item), context_item_size(item)};
      const std::string& key = item.source ? *item.source : item.id;
      auto [it, inserted] = by_key.try_emplace(key, retained.size());
      if (inserted) {
        retained.push_back(std::move(fresh));
      } else if (replaces(fresh, retained[it->second])) {
        // Takes over the same slot, so the indexes in `by_key` stay valid.
        retained[it->second] = std::move(fresh);
      }
    }
  }
  if (seen > retained.size()) assembly.truncated = true;

  // Stable, so full ties keep the order first seen.
  std::stable_sort(retained.begin(), retained.end(), ranks_before);

  std::uint64_t used = 0;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> groups;  // items, tokens
  for (Candidate& c : retained) {
    if (assembly.items.size() >= max_items) {
      assembly.truncated = true;
      break;
    }
    // Saturating, so that a huge size cannot wrap round and seem to fit. The item is skipped
    // without ending the loop, as a smaller one may still fit: with 3500 of 4000 used, 600 is
    // passed over and a later 400 taken.
    if (numeric::saturating_add(used, c.size) > max_tokens) {
      assembly.truncated = true;
      continue;
    }
    // A group starts at zero items and tokens when first looked up.
    auto& [group_items, group_tokens] = groups[context_item_group(c.item)];
    if (max_items_per_group && group_items >= *max_items_per_group) {
      assembly.truncated = true;
      continue;
    }
    if (max_tokens_per_group && numeric::saturating_add(group_tokens, c.size) > *max_tokens_per_group) {
      assembly.truncated = true;
      continue;
    }
    ++group_items;
    group_tokens += c.size;
    used += c.size;
    assembly.items.push_back(std::move(c.item));
  }
  assembly.total_tokens = used;
  return assembly;
}

}  // namespace nyx::context
