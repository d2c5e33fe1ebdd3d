#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "memory/memory_item.hpp"

namespace nyx::memory_extraction {

struct ConvertedMemory;

// One memory as the model proposes it: one element of its reply's item list.
struct ExtractedMemory {
  std::string memory_type;  // "memory_type" or "type"
  std::string content;
  std::optional<float> importance;  // null reads as absent
  std::vector<std::string> tags;
  std::optional<std::string> source;
  std::vector<std::string> supersedes;      // "supersedes" or "replaces"
  std::vector<std::string> conflicts_with;  // "conflicts_with", "conflicts" or "conflictsWith"

  // Every field may be missing; other keys are skipped. A field given twice,
  // also under two of its names, or a value of the wrong type throws
  // json::Error with the reader's message.
  static ExtractedMemory from_json(const json::Value& value);

  // The memory to store, with the relation ids it may carry (only ids among
  // `allowed_ids`, the memories shown to the model), tagged "llm" and
  // "extracted" and with "source", "session_id" and the redacted "prompt" in
  // its metadata. Nothing for a content under 20 characters, or one holding
  // sensitive material (with a warning).
  std::optional<ConvertedMemory> into_memory_item(std::string_view user_request, std::string_view session_id,
                                                  const std::set<std::string>& allowed_ids) &&;

  friend bool operator==(const ExtractedMemory&, const ExtractedMemory&) = default;
};

struct ConvertedMemory {
  memory::MemoryItem item;
  std::vector<std::string> supersedes;
  std::vector<std::string> conflicts_with;
};

}  // namespace nyx::memory_extraction
