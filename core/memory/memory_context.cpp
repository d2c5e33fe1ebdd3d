/*
 * Turns recalled memories into context items for one provider, keeping the order they come in. For
 * each memory the comma-separated relation ids are parsed from its metadata once, then used twice:
 * as readable lines appended to the text and as JSON arrays in the item's metadata. Relevance
 * mixes list position with the memory's own score, and the token estimate covers the finished
 * text, relations included.
 */
#include "core/memory/memory_context.hpp"

#include <algorithm>

#include "base/text/trim.hpp"

namespace nyx::memory {

namespace {
// The two weights add up to 1, so a first item whose own score is 1 reaches exactly the upper
// bound.
constexpr float kPositionWeight = 0.65f;
constexpr float kRelevanceWeight = 0.35f;
constexpr float kPriority = 0.35f;
constexpr float kTrust = 0.7f;
constexpr float kFreshness = 0.5f;
}  // namespace

// Keeps order and duplicates: " a, b ,a" gives a, b, a, while " , ,") gives nothing. A missing key
// gives an empty list.
std::vector<std::string> relation_ids(const MemoryItem& item, std::string_view key) {
  std::vector<std::string> ids;
  auto it = item.metadata.find(std::string(key));
  if (it == item.metadata.end()) return ids;
  std::string_view rest = it->second;
  while (true) {
    const auto comma = rest.find(',');
    // Without a further comma the position is npos, and substr then takes the whole remainder as
    // the last piece.
    const std::string_view piece = text::trim(rest.substr(0, comma));
    if (!piece.empty()) ids.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

std::string relation_sources(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += "memory://" + ids[i];
  }
  return out;
}

std::string memory_context_content(const MemoryItem& item, const std::vector<std::string>& supersedes,
                                   const std::vector<std::string>& conflicts_with) {
  std::string out = item.content;
  if (supersedes.empty() && conflicts_with.empty()) return out;
  out += "\n\nMemory relations:";
  if (!supersedes.empty()) out += "\n- supersedes: " + relation_sources(supersedes);
  if (!conflicts_with.empty()) out += "\n- conflicts_with: " + relation_sources(conflicts_with);
  return out;
}

context::ContextItem add_relation_metadata(context::ContextItem item, std::string key,
                                           const std::vector<std::string>& ids) {
  if (ids.empty()) return item;
  return std::move(item).with_metadata(std::move(key), json::Value(ids));
}

context::ContextResult memory_items_to_context_result(std::string provider, std::vector<MemoryItem> items,
                                                      time::Timestamp now) {
  context::ContextResult result;
  result.provider = std::move(provider);
  // This is 0 only for an empty list, and then the loop that divides by it doesn't run.
  const float n = static_cast<float>(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    MemoryItem& memory = items[i];
    const auto supersedes = relation_ids(memory, "supersedes");
    const auto conflicts_with = relation_ids(memory, "conflicts_with");
    std::string text = memory_context_content(memory, supersedes, conflicts_with);
    const float position = 1.0f - static_cast<float>(i) / n;
    // For the second of five items the position is 0.8 and its share 0.52; an own score of 0.5
    // adds 0.175, giving 0.695.
    const float relevance =
        std::clamp(position * kPositionWeight + memory.relevance_score(now) * kRelevanceWeight, 0.0f, 1.0f);
    // Estimates one token per four bytes, rounded down but at least 1: 7 bytes give 1, 8 and 11
    // give 2. It has to be computed before the text is moved into the item.
    const std::uint64_t tokens = text.size() > 7 ? text.size() / 4 : 1;

    auto item = context::ContextItem::create(memory.id, context::ContextType::Memory, std::move(text));
    item.relevance = relevance;
    item.token_count = tokens;
    item.source = "memory://" + memory.id;
    item = std::move(item)
               .with_metadata("memory_id", json::Value(memory.id))
               .with_metadata("memory_type", json::Value(std::string(memory_type_name(memory.memory_type))))
               .with_metadata("tags", json::Value(memory.tags))
               .with_metadata("importance", json::Value(static_cast<double>(memory.importance)))
               .with_provenance("long_term_memory")
               .with_priority(kPriority)
               .with_trust(kTrust)
               .with_freshness(kFreshness);
    item = add_relation_metadata(std::move(item), "supersedes", supersedes);
    item = add_relation_metadata(std::move(item), "conflicts_with", conflicts_with);
    result.add_item(std::move(item));
  }
  return result;
}

}  // namespace nyx::memory
